// A stream decoded from a recovery point that isn't an IDR picture (D.2.8) lacks the frames decoded before it, yet the
// reference marking (7.3.3.3) of the pictures after it may still name some of them, to free their places: the first P
// picture of an open group commonly does, and the recovery point itself may. A copy that starts there takes those
// operations out, so that every one that stays names a frame or a long-term index that the copy holds (8.2.5.4.1), and
// the frames held are those of the whole stream. Its recovery point says that the link to the pictures before it is
// broken (D.2.8 broken_link_flag): those that follow it but are shown before it, and which a copy keeps where later
// pictures refer to them, predict from pictures that it lacks, and a player shows none of them.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <vector>

#include "media/h264/parameter_set_table.h"
#include "media/h264/rbsp.h"

namespace kvx::h264 {

class RecoveryStart {
public:
    /// `configuration` is the stream's decoder configuration record, or empty for a stream of start codes, which then
    /// brings its parameter sets in band.
    explicit RecoveryStart(ByteSpan configuration);

    /// The access unit of the next picture in decoding order, from the first of the copy on, with the operations that
    /// name frames before the first left out and the first's link marked broken; nothing where it stays as it is.
    std::optional<std::vector<uint8_t>> mend(ByteSpan access_unit);

private:
    struct ReadSlice {
        SliceHeader header;
        size_t header_end = 0;  ///< In bits of the RBSP
        int max_frame_num = 0;
        bool cabac = false;
    };
    std::optional<ReadSlice> readSlice(const Rbsp& rbsp, uint8_t nal_header) const;
    /// The SEI NAL unit with the broken_link_flag of its recovery point set, or nothing where it holds none or has it
    /// set.
    std::optional<std::vector<uint8_t>> breakLink(ByteSpan sei_unit);
    /// The slice NAL unit rewritten, or nothing where it keeps its marking.
    std::optional<std::vector<uint8_t>> mendSlice(ByteSpan nal_unit);
    /// The slice's marking operations without those that name a frame before the first or a long-term index that no
    /// operation since has given.
    std::vector<MarkingOperation> keptOperations(const SliceHeader& slice);

    ParameterSetTable sets_;
    int length_size_ = 0;  ///< 0 for start codes
    std::optional<int> first_frame_num_;
    int previous_frame_num_ = 0;
    int64_t frames_since_first_ = 0;  ///< frame_num steps; the first frames are named apart while below MaxFrameNum
    std::optional<SliceHeader> previous_slice_;
    std::bitset<kMaxReferenceFrames> long_term_held_;   ///< LongTermFrameIdx given since the first, before this picture
    std::bitset<kMaxReferenceFrames> long_term_after_;  ///< And after it
    bool done_ = false;
};

}  // namespace kvx::h264

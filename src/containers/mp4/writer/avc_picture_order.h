// The order in which an H.264 stream presents its pictures, from their picture order counts (ISO/IEC 14496-10 8.2.1),
// for samples that arrive in decoding order with decoding times: those of an elementary stream.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "media/h264/picture_counts.h"

namespace kovix::codecs::mp4 {

class AvcPictureOrder {
public:
    void take_parameter_set(kvx::ByteSpan nal_unit) { counts_of_stream_.take_parameter_set(nal_unit); }
    /// Once for each sample, with its first slice.
    void take_first_slice(kvx::ByteSpan nal_unit);

    /// Gives each sample, from one IDR picture to the next, the time that stands in its place in presentation order.
    /// Times that are already out of decoding order are left as they are, and so are all when some picture could not
    /// be counted.
    void reorder(std::span<int64_t> times) const;
    /// How many pictures the stream says may precede one in decoding order and follow it in output order
    /// (max_num_reorder_frames, E.2.1): a decoder that keeps to it shows each picture that much after decoding it.
    int reorder_depth() const { return counts_of_stream_.stated_reorder_depth(); }

private:
    struct Count {
        uint32_t period;  ///< Counts start again at each IDR picture.
        int32_t order;
    };

    kvx::h264::PictureCounts counts_of_stream_;
    std::vector<Count> counts_;
    uint32_t period_ = 0;
    bool counted_all_ = true;
};

}  // namespace kovix::codecs::mp4

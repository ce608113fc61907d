// Cuts a VC-1 file into frames: an RCV file (SMPTE 421M Annex L) or a stream with start codes (Annex E).
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "media/core/splitter.h"

namespace kvx {

/// The units are the file's bytes as they stand, without times. The header of an RCV file is a unit of its own; with
/// start codes a frame has its headers before it, and its fields, slices and user data behind. Without times or an
/// index, a seek counts the frames from the start to the last point at or before the seek time where decoding can
/// begin: an entry point in a stream of start codes, a key frame in an RCV file. The header in force goes first;
/// that of an RCV file then counts the frames from there.
class VC1Splitter final : public Splitter {
public:
    KVX_CLASS_IDENTITY(VC1Splitter, Splitter);

    Status Init(SplitterParams* params) override;
    Status Close() override;
    Status LockNextData(MediaData* out, uint32_t track) override;
    /// The unit is handed out again by the next call.
    Status ReadNextData(MediaData* out, uint32_t track) override;
    Status GetInfo(SplitterInfo** info) override;

    Status SeekTime(double seconds) override;
    Status SetRate(double) override { return Status::kOk; }
    Status Run() override { return Status::kOk; }
    Status Stop() override { return Status::kOk; }

private:
    ByteSpan unread() const { return ByteSpan(buffer_).subspan(start_); }
    /// Reads until `count` bytes are unread or the input has ended.
    Status fill(size_t count);
    Status read_header();
    /// The rate that the stamps of an RCV file's first frames keep, read ahead of the header, which stays unread.
    std::optional<double> rate_of_first_frames();
    /// Goes to this offset of the input, with nothing read.
    Status restart_at(uint64_t position);
    Status measure_rcv_frame();
    /// Whether an RCV frame header stands at this offset of the unread bytes whose stamp lies near `stamp`.
    bool has_rcv_header_near(size_t at, uint32_t stamp) const;
    /// Whether the size of the frame header at this offset leads to the input's end or to a header near `stamp`.
    bool is_followed_by_rcv_frame(size_t at, uint32_t stamp);
    Status measure_start_code_frame();
    /// These stand at the input's start, and go to the entry point or key frame of the frame with this index.
    Status seek_entry_point(uint64_t last_frame);
    Status seek_key_frame(uint64_t last_frame);

    /// Finds a first sequence header or entry point that damage changed, whose repeat is written over it as it is read.
    void find_headers_in_place();
    /// Writes the repeats over the bytes of the input from `position` on.
    void write_in_place(uint64_t position, std::span<uint8_t> bytes) const;

    /// The repeat, and where the header that it stands in place of begins.
    struct InPlace {
        uint64_t position = 0;
        std::vector<uint8_t> bytes;
    };
    std::vector<InPlace> in_place_;

    TrackInfo track_;
    bool has_start_codes_ = false;
    bool at_end_ = false;
    std::vector<uint8_t> buffer_;
    uint64_t buffer_position_ = 0;  ///< The input's offset of the buffer's first byte
    size_t start_ = 0;
    size_t unit_size_ = 0;    ///< Of the next unit; 0 until it is known.
    size_t header_size_ = 0;  ///< Of an RCV file's header, the first unit; 0 with start codes.
    std::optional<uint64_t> frame_count_;
    /// Of the last RCV frame whose header stood where the one before it said.
    std::optional<uint32_t> last_stamp_;
};

}  // namespace kvx

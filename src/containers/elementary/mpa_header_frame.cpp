/*
 * Keeps the header frame in front of a run of MPEG audio frames in step with what is written
 * behind it. The frame is taken from a source or made for a stream, and count then walks the
 * written bytes from header to header, gathering offsets, length and checksum. completed puts
 * these into a copy of the frame, so it must follow the last count and the setting of the lead-out
 * or presented length.
 */
#include "containers/elementary/mpa_header_frame.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kovix::codecs {

using namespace kvx::mpa;

std::optional<MpaHeaderFrame> MpaHeaderFrame::of(std::span<const uint8_t> frame) {
    const std::optional<FrameHeader> header = parse_frame_header(frame);
    const std::optional<InfoHeader> info = header ? parse_info_header(*header, frame) : std::nullopt;
    if (info) return MpaHeaderFrame(frame, *info);
    // A "VBRI" header is read by fewer players than an "Xing" one, which takes its place.
    if (header && parse_vbri_header(*header, frame)) return made_for(frame);
    return std::nullopt;
}

// The made frame goes back through of, so its fields are filled as a source's are; is_made_ then
// lets its padding and varying rate be told.
std::optional<MpaHeaderFrame> MpaHeaderFrame::made_for(std::span<const uint8_t> bytes, std::optional<int> delay) {
    const std::optional<FrameHeader> first = parse_frame_header(bytes);
    const std::optional<std::vector<uint8_t>> frame = first ? make_info_frame(*first, delay) : std::nullopt;
    if (!frame) return std::nullopt;
    std::optional<MpaHeaderFrame> made = of(*frame);
    if (made) made->is_made_ = true;
    return made;
}

MpaHeaderFrame::MpaHeaderFrame(std::span<const uint8_t> frame, const InfoHeader& info)
    : bytes_(frame.begin(), frame.end()), info_(info) {
    if (const std::optional<FrameHeader> header = parse_frame_header(frame)) {
        sample_rate_ = header->sample_rate();
        frame_samples_ = header->samples_per_frame();
    }
    // An offset of 0 means that the header lacks the field. The offsets index into frame, so info
    // must have been parsed from it.
    if (info.frames_at) source_frames_ = kvx::load_be<uint32_t>(&frame[info.frames_at]);
    if (info.bytes_at) source_bytes_ = kvx::load_be<uint32_t>(&frame[info.bytes_at]);
}

void MpaHeaderFrame::count(std::span<const uint8_t> bytes) {
    crc_.update(bytes);
    for (size_t at = 0; is_counted_ && at < bytes.size();) {
        const uint64_t position = frame_bytes_ + at;
        if (next_frame_at_ > position) {
            at += static_cast<size_t>(std::min<uint64_t>(next_frame_at_ - position, bytes.size() - at));
            continue;
        }
        // A header may be split between calls: with the next frame at 417 and a first piece of 419
        // bytes, two header bytes are kept here and the next call brings the other two.
        const size_t taken = std::min(kHeaderSize - next_header_.size(), bytes.size() - at);
        next_header_.insert(next_header_.end(), bytes.begin() + at, bytes.begin() + at + taken);
        at += taken;
        if (next_header_.size() < kHeaderSize) break;
        // The free format tells a frame's size only by the header behind it.
        const std::optional<FrameHeader> header = parse_frame_header(next_header_);
        // One unreadable header ends the counting for good, since the place of each later frame
        // hangs on this size.
        is_counted_ = header && !header->is_free_format();
        if (!is_counted_) break;
        if (!offsets_.empty() && header->bitrate_index != first_bitrate_index_) rate_varies_ = true;
        if (offsets_.empty()) first_bitrate_index_ = header->bitrate_index;
        offsets_.push_back(next_frame_at_);
        next_frame_at_ += header->frame_size();
        next_header_.clear();
    }
    frame_bytes_ += bytes.size();
}

void MpaHeaderFrame::setLeadOut(double seconds) {
    // None told is none at all, which a padding of 0 tells as well as the decoder's delay does.
    if (!is_made_ || seconds <= 0 || sample_rate_ <= 0) return;
    padding_ = static_cast<int>(std::lround(seconds * sample_rate_)) + kDecoderDelay;
}

void MpaHeaderFrame::setPresentedLength(double seconds) {
    if (is_made_ && seconds > 0) presented_length_ = seconds;
}

std::vector<uint8_t> MpaHeaderFrame::completed() const {
    if (!is_counted_) return bytes_;
    const auto count = static_cast<uint32_t>(offsets_.size());
    // A source that states no frame count is taken as copied whole, so its padding isn't cleared.
    const bool is_whole = !source_frames_ || *source_frames_ == count;
    // A copy of all the frames keeps the source's table for seeking, which other writers round in other ways.
    if (is_whole && source_frames_ && source_bytes_ == bytes_.size() + frame_bytes_) return bytes_;
    std::optional<int> padding = padding_;
    // This outranks the lead-out's padding. 100 frames of 1152 samples decode to 115200; 2.6
    // seconds at 44100 Hz present 114660, so the padding is 540 plus the decoder's delay, capped
    // at 4095. Where nothing is decoded beyond the presented length, the lead-out's padding
    // stands.
    if (presented_length_ && sample_rate_ > 0) {
        const int64_t decoded = int64_t{count} * frame_samples_,
                      presented = std::llround(*presented_length_ * static_cast<double>(sample_rate_));
        if (decoded > presented)
            padding = static_cast<int>(std::min<int64_t>(decoded - presented + kDecoderDelay, 0xFFF));
    }
    std::vector<uint8_t> frame = bytes_;
    describe_frames(info_, frame,
                    {.count = count,
                     .bytes = frame_bytes_,
                     .offsets = offsets_,
                     .crc = crc_.value(),
                     .padding = padding    ? padding
                                : is_whole ? std::nullopt
                                           : std::optional(0),
                     .rate_varies = is_made_ ? std::optional(rate_varies_) : std::nullopt});
    return frame;
}

// Null where no frame can be made for the stream that the bytes begin.
std::unique_ptr<HeaderFrame> MpaHeaderFrameMaker::madeFor(std::span<const uint8_t> bytes) const {
    std::optional<MpaHeaderFrame> made = MpaHeaderFrame::made_for(bytes, delay_);
    return made ? std::make_unique<MpaHeaderFrame>(std::move(*made)) : nullptr;
}

}  // namespace kovix::codecs

#include "containers/elementary/mpa_header_frame.h"

namespace kovix::codecs {

using namespace kvx::mpa;

std::optional<MpaHeaderFrame> MpaHeaderFrame::of(std::span<const uint8_t> frame) {
    const std::optional<FrameHeader> header = parse_frame_header(frame);
    const std::optional<InfoHeader> info = header ? parse_info_header(*header, frame) : std::nullopt;
    if (!info) return std::nullopt;
    return MpaHeaderFrame(frame, *info);
}

MpaHeaderFrame::MpaHeaderFrame(std::span<const uint8_t> frame, const InfoHeader& info)
    : bytes_(frame.begin(), frame.end()), info_(info) {
    if (info.frames_at) source_frames_ = kvx::load_be<uint32_t>(&frame[info.frames_at]);
    if (info.bytes_at) source_bytes_ = kvx::load_be<uint32_t>(&frame[info.bytes_at]);
}

void MpaHeaderFrame::count(std::span<const uint8_t> frame) {
    offsets_.push_back(frame_bytes_);
    frame_bytes_ += frame.size();
    crc_.update(frame);
}

std::vector<uint8_t> MpaHeaderFrame::completed() const {
    const auto count = static_cast<uint32_t>(offsets_.size());
    const bool is_whole = !source_frames_ || *source_frames_ == count;
    // A copy of all the frames keeps the source's table for seeking, which other writers round in other ways.
    if (is_whole && source_frames_ && source_bytes_ == bytes_.size() + frame_bytes_) return bytes_;
    std::vector<uint8_t> frame = bytes_;
    describe_frames(info_, frame,
                    {.count = count,
                     .bytes = frame_bytes_,
                     .offsets = offsets_,
                     .crc = crc_.value(),
                     .padding = is_whole ? std::nullopt : std::optional(0)});
    return frame;
}

}  // namespace kovix::codecs

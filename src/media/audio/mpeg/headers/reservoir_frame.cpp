#include "media/audio/mpeg/headers/reservoir_frame.h"

#include <algorithm>

namespace kvx::mpa {
size_t reservoir_reach(const FrameHeader& header) {
    return header.is_lsf() ? 255 : 511;
}

size_t frames_not_needed(std::span<const ByteSpan> frames) {
    const auto main_data_size = [](ByteSpan frame) -> std::optional<size_t> {
        const std::optional<FrameHeader> header = parse_frame_header(frame);
        if (!header || header->layer != 3 || frame.size() <= main_data_offset(*header)) return std::nullopt;
        return frame.size() - main_data_offset(*header);
    };
    if (frames.empty() || !main_data_size(frames.back())) return 0;
    // main_data_begin opens the side information: 9 bits, and 8 in the syntax of the lower sampling frequencies.
    const ByteSpan last = frames.back();
    const FrameHeader header = *parse_frame_header(last);
    const size_t at = audio_data_offset(header);
    const size_t begin = header.is_lsf() ? last[at] : size_t{last[at]} << 1 | last[at + 1] >> 7;
    size_t reached = 0;
    for (size_t kept = frames.size() - 1; kept > 0 && reached < begin; --kept) {
        const std::optional<size_t> size = main_data_size(frames[kept - 1]);
        if (!size) return 0;
        reached += *size;
        if (reached >= begin) return kept - 1;
    }
    return begin == 0 ? frames.size() - 1 : 0;
}

void ReservoirTail::leave_out(const FrameHeader& header, ByteSpan frame) {
    const size_t at = main_data_offset(header);
    if (header.layer != 3 || frame.size() <= at) return;
    tail_.insert(tail_.end(), frame.begin() + static_cast<std::ptrdiff_t>(at), frame.end());
    const size_t reach = reservoir_reach(header);
    if (tail_.size() > reach) tail_.erase(tail_.begin(), tail_.end() - static_cast<std::ptrdiff_t>(reach));
}

std::optional<std::vector<uint8_t>> ReservoirTail::carried_by(const FrameHeader& header, ByteSpan frame) const {
    const size_t own_at = main_data_offset(header);
    if (header.layer != 3 || header.is_free_format() || tail_.empty() || frame.size() < own_at) return std::nullopt;
    const ByteSpan own = frame.subspan(own_at);
    for (int index = header.bitrate_index; index <= kHighestBitrateIndex; ++index) {
        std::optional<std::vector<uint8_t>> carrier = silent_frame(header, index, tail_.size() + own.size());
        if (!carrier) continue;
        // The silent side information takes no main data; what lies in front of the tail is ancillary.
        const auto tail_at = carrier->end() - static_cast<std::ptrdiff_t>(tail_.size() + own.size());
        std::ranges::copy(own, std::ranges::copy(tail_, tail_at).out);
        return carrier;
    }
    return std::nullopt;
}

}  // namespace kvx::mpa

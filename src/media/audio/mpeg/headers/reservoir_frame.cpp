#include "media/audio/mpeg/headers/reservoir_frame.h"

#include <algorithm>

namespace kvx::mpa {
size_t reservoir_reach(const FrameHeader& header) {
    return header.is_lsf() ? 255 : 511;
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

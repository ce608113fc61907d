#include "media/audio/mpeg/headers/reservoir_frame.h"

#include <algorithm>

namespace kvx::mpa {
namespace {

/// In the header word (ISO/IEC 11172-3 2.4.1.3): protection_bit, set where no check word follows, bitrate_index and
/// padding_bit.
constexpr uint32_t kProtectionBit = 1u << 16, kBitrateIndexShift = 12, kBitrateIndexMask = 0xFu << kBitrateIndexShift,
                   kPaddingBit = 1u << 9;
constexpr int kHighestBitrateIndex = 14;

size_t main_data_at(const FrameHeader& header) {
    return audio_data_offset(header) + side_info_size(header);
}

}  // namespace

size_t reservoir_reach(const FrameHeader& header) {
    return header.is_lsf() ? 255 : 511;
}

void ReservoirTail::leave_out(const FrameHeader& header, ByteSpan frame) {
    const size_t at = main_data_at(header);
    if (header.layer != 3 || frame.size() <= at) return;
    tail_.insert(tail_.end(), frame.begin() + static_cast<std::ptrdiff_t>(at), frame.end());
    const size_t reach = reservoir_reach(header);
    if (tail_.size() > reach) tail_.erase(tail_.begin(), tail_.end() - static_cast<std::ptrdiff_t>(reach));
}

std::optional<std::vector<uint8_t>> ReservoirTail::carried_by(const FrameHeader& header, ByteSpan frame) const {
    const size_t own_at = main_data_at(header);
    if (header.layer != 3 || header.is_free_format() || tail_.empty() || frame.size() < own_at) return std::nullopt;
    const ByteSpan own = frame.subspan(own_at);
    const uint32_t kept = (header.word & ~(kBitrateIndexMask | kPaddingBit)) | kProtectionBit;
    for (int index = header.bitrate_index; index <= kHighestBitrateIndex; ++index) {
        const std::optional<FrameHeader> made = parse_frame_header(kept | uint32_t(index) << kBitrateIndexShift);
        const size_t at = made ? main_data_at(*made) : 0;
        if (!made || made->frame_size() < at + tail_.size() + own.size()) continue;
        // The side information of zeros codes silence from no main data; what lies in front of the tail is ancillary.
        std::vector<uint8_t> carrier(made->frame_size());
        store_be<uint32_t>(carrier.data(), made->word);
        const auto tail_at = carrier.end() - static_cast<std::ptrdiff_t>(tail_.size() + own.size());
        std::ranges::copy(own, std::ranges::copy(tail_, tail_at).out);
        return carrier;
    }
    return std::nullopt;
}

}  // namespace kvx::mpa

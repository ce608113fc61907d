#include "media/vp8/frame_header.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace kvx::vp8 {

std::optional<KeyFrameHeader> parse_key_frame_header(ByteSpan frame) {
    // The 3-byte frame tag, whose lowest bit is 0 on a key frame; then the start code and two 16-bit little-endian
    // fields, each a 14-bit size below a 2-bit scale.
    constexpr size_t kTagSize = 3, kChunkSize = 10;
    constexpr std::array<uint8_t, 3> kStartCode = {0x9d, 0x01, 0x2a};
    constexpr uint16_t kSizeMask = 0x3FFF;
    if (frame.size() < kChunkSize || (frame[0] & 1) != 0) return std::nullopt;
    if (!std::equal(kStartCode.begin(), kStartCode.end(), frame.begin() + kTagSize)) return std::nullopt;
    const uint16_t horizontal = load_le<uint16_t>(&frame[6]), vertical = load_le<uint16_t>(&frame[8]);
    return KeyFrameHeader{.width = horizontal & kSizeMask,
                          .height = vertical & kSizeMask,
                          .horizontal_scale = horizontal >> 14,
                          .vertical_scale = vertical >> 14};
}

}  // namespace kvx::vp8

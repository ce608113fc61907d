// The start codes of MPEG-4 Visual (ISO/IEC 14496-2 Table 6-3).
#pragma once

#include <cstdint>

/// The byte behind the prefix 00 00 01.
namespace kvx::mpeg4::start_code {

inline constexpr uint8_t kFirstVideoObject = 0x00;
inline constexpr uint8_t kFirstVideoObjectLayer = 0x20;
inline constexpr uint8_t kLastVideoObjectLayer = 0x2F;
inline constexpr uint8_t kVisualObjectSequence = 0xB0;
inline constexpr uint8_t kVisualObjectSequenceEnd = 0xB1;
inline constexpr uint8_t kUserData = 0xB2;
inline constexpr uint8_t kGroupOfVop = 0xB3;
inline constexpr uint8_t kVisualObject = 0xB5;
inline constexpr uint8_t kVop = 0xB6;

constexpr bool is_video_object_layer(uint8_t code) {
    return code >= kFirstVideoObjectLayer && code <= kLastVideoObjectLayer;
}

}  // namespace kvx::mpeg4::start_code

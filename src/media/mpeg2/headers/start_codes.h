// The start codes of MPEG-1 and MPEG-2 video (ISO/IEC 13818-2 Tables 6-1 and 6-2).
#pragma once

#include <cstdint>

namespace kvx::mpeg2 {

/// The byte behind the prefix 00 00 01.
namespace start_code {
inline constexpr uint8_t kPicture = 0x00;
inline constexpr uint8_t kFirstSlice = 0x01;
inline constexpr uint8_t kLastSlice = 0xAF;
inline constexpr uint8_t kUserData = 0xB2;
inline constexpr uint8_t kSequenceHeader = 0xB3;
inline constexpr uint8_t kSequenceError = 0xB4;
inline constexpr uint8_t kExtension = 0xB5;
inline constexpr uint8_t kSequenceEnd = 0xB7;
inline constexpr uint8_t kGroup = 0xB8;
/// From here to 0xFF the codes are of the systems layer (ISO/IEC 13818-1 Table 2-18), which never stand in video.
inline constexpr uint8_t kFirstSystem = 0xB9;
}  // namespace start_code

/// extension_start_code_identifier: the four bits behind an extension start code.
enum class ExtensionId : uint8_t {
    kSequence = 1,
    kSequenceDisplay = 2,
    kQuantMatrix = 3,
    kCopyright = 4,
    kSequenceScalable = 5,
    kPictureDisplay = 7,
    kPictureCoding = 8,
    kPictureSpatialScalable = 9,
    kPictureTemporalScalable = 10,
};

}  // namespace kvx::mpeg2

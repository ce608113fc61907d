// The names and limits that all of the AAC syntax shares (ISO/IEC 14496-3).
#pragma once

#include <cstdint>
#include <span>

#include "primitives/bitstream/bit_reader.h"

namespace kvx::aac {

/// Samples per channel in a raw data block.
inline constexpr int kFrameLength = 1024;

/// The most that a raw data block may spend on one channel (4.5.3.1).
inline constexpr int kMaxBitsPerChannel = 6144;

/// Table 1.17. A stream may carry values that have no name here.
enum class AudioObjectType : int32_t {
    kNone = 0,
    kMain = 1,
    kLowComplexity = 2,
    kScalableSampleRate = 3,
    kLongTermPrediction = 4,
    kSbr = 5,
    kScalable = 6,
    kTwinVq = 7,
    kBsac = 22,
    kParametricStereo = 29,
    kAls = 36,
};

/// ADTS headers and program config elements name the first four object types by a two-bit profile.
constexpr AudioObjectType object_type_of_profile(int profile) {
    return static_cast<AudioObjectType>(profile + 1);
}
constexpr int profile_of(AudioObjectType type) {
    return static_cast<int>(type) - 1;
}

/// id_syn_ele, Table 4.85.
enum class ElementId : uint8_t { kSingle, kPair, kCoupling, kLfe, kDataStream, kProgramConfig, kFill, kEnd };

inline constexpr int kElementIdBits = 3;
inline constexpr int kElementTagBits = 4;

/// Whether a raw data block's first element is a program_config_element, as that of the first frame of an ADTS
/// stream of channel configuration 0 is.
inline bool opens_with_program_config(std::span<const uint8_t> block) {
    return !block.empty() && block[0] >> (8 - kElementIdBits) == static_cast<uint8_t>(ElementId::kProgramConfig);
}

/// The count of a fill element's bytes takes 4 bits; at this value 8 more follow, which add to one less.
inline constexpr int kFillCountEscape = 15;
/// The most bytes that one fill element holds.
inline constexpr int kMaxFillBytes = kFillCountEscape - 1 + 255;

/// extension_type, Table 4.121.
enum class ExtensionType { kDynamicRange = 11, kSbrData = 13, kSbrDataWithCrc = 14 };

inline constexpr int kExtensionTypeBits = 4;

/// A count whose largest value says that `escape_bits` more follow and add to it: count and esc_count of a data
/// stream element, and the extension sizes of SBR and parametric stereo.
inline uint32_t read_escaped_count(BitReader& bits, int count_bits, int escape_bits) {
    const uint32_t count = bits.read(count_bits);
    return count == (1u << count_bits) - 1 ? count + bits.read(escape_bits) : count;
}

/// The number of channels that a channel element codes.
constexpr int channels_of(ElementId id) {
    return id == ElementId::kPair ? 2 : 1;
}

}  // namespace kvx::aac

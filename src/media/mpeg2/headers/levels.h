// The limits of the levels of MPEG-2 video, and the buffer of a constrained parameters stream of MPEG-1.
#pragma once

#include <array>

#include "media/mpeg2/headers/sequence_header.h"

namespace kvx::mpeg2 {

/// What a level allows (ISO/IEC 13818-2 Tables 8-8 to 8-14), the same in every profile that has it.
struct LevelLimits {
    int level;                  ///< The low half of profile_and_level_indication.
    std::array<int, 2> f_code;  ///< The largest horizontal and vertical f_code.
    int width;
    int height;
    int luma_sample_rate;  ///< Samples per second.
    int bit_rate;          ///< Rmax, in bit/s.
    int vbv_buffer_size;   ///< In bits.

    /// The buffer in the units of the sequence header's vbv_buffer_size.
    constexpr int vbv_buffer_size_value() const { return vbv_buffer_size / kVbvSizeUnit; }
};

/// In ascending order of capability.
inline constexpr std::array<LevelLimits, 4> kLevels = {{
    {level::kLow, {7, 4}, 352, 288, 3'041'280, 4'000'000, 475'136},
    {level::kMain, {8, 5}, 720, 576, 10'368'000, 15'000'000, 1'835'008},
    {level::kHigh1440, {9, 5}, 1440, 1152, 47'001'600, 60'000'000, 7'340'032},
    {level::kHigh, {9, 5}, 1920, 1152, 62'668'800, 80'000'000, 9'781'248},
}};

/// The limits of a level, or null for a value that names none.
constexpr const LevelLimits* find_level(int level) {
    for (const LevelLimits& limits : kLevels)
        if (limits.level == level) return &limits;
    return nullptr;
}

/// The largest VBV buffer of an MPEG-1 stream that sets constrained_parameters_flag, in bits (ISO/IEC 11172-2 2.4.3.2).
inline constexpr int kConstrainedVbvBufferSize = 20 * kVbvSizeUnit;

}  // namespace kvx::mpeg2

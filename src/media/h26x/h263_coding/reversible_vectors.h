// The code of vector differences and warping parameters that has no limit (H.263 Table D.3).
#pragma once

#include <optional>

#include "primitives/bitstream/bit_reader.h"
#include "primitives/bitstream/bit_writer.h"
#include "primitives/video/prediction/motion_vector.h"

namespace kvx::h263 {

/// Two such components would continue a start code, so a one follows them.
inline constexpr MotionVector kAllZerosDifference = {1, 1};

inline std::optional<MotionVector> read_reversible_mvd(BitReader& bits) {
    constexpr int kBeyondAnyPicture = 1 << 14;
    int components[2] = {};
    for (int& component : components) {
        if (bits.read_flag()) continue;
        // Pairs of a data bit and a flag for more. The last data bit is the sign.
        uint32_t pair;
        for (component = 1; (pair = bits.read(2)) & 1;) {
            component = 2 * component + (pair >> 1);
            if (component >= kBeyondAnyPicture) return std::nullopt;
        }
        if (pair >> 1) component = -component;
    }
    const MotionVector difference(components[0], components[1]);
    if (difference == kAllZerosDifference) bits.skip(1);
    return difference;
}

inline void write_reversible_mvd(MotionVector difference, BitWriter& bits) {
    for (const int component : {difference.x, difference.y}) {
        bits.write_flag(component == 0);
        if (component == 0) continue;
        const auto magnitude = static_cast<unsigned>(std::abs(component));
        for (unsigned bit = std::bit_floor(magnitude) / 2; bit != 0; bit /= 2)
            bits.write(magnitude & bit ? 0b11 : 0b01, 2);
        bits.write(component < 0 ? 0b10 : 0b00, 2);
    }
    if (difference == kAllZerosDifference) bits.write_flag(true);
}

}  // namespace kvx::h263

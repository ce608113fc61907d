// Conversions to and from IEEE 754 binary16, held as 16-bit patterns.
#pragma once

#include <algorithm>
#include <bit>

#include "primitives/signal/elementwise.h"
#include "primitives/signal/sample_format.h"

namespace kvx::vec {

// The conversions work on the bit pattern of a half: a sign, 5 exponent bits and 10 fraction bits.
// half_to_float widens a pattern without rounding, while float_to_half rounds under a given mode
// and has to deal with results too large or too small for the format. The array functions apply
// one of the two to each element, and the one that gives integers scales and rounds after
// widening.
inline constexpr int kHalfSign = 0x8000;
inline constexpr int kHalfMagnitude = 0x7FFF;
inline constexpr int kHalfInfinity = 0x7C00;
inline constexpr int kHalfFractionBits = 10;
inline constexpr int kHalfMinExponent = -14;
inline constexpr int kHalfDroppedBits = 23 - kHalfFractionBits;

inline float half_to_float(uint16_t half) {
    constexpr uint32_t kFloatExponent = 0x7F800000;
    uint32_t bits = (half & kHalfMagnitude) << kHalfDroppedBits;
    // An exponent of all ones must stay so in the float; otherwise 0x7C00 would come out as 65536
    // instead of infinity.
    if ((half & kHalfInfinity) == kHalfInfinity) bits |= kFloatExponent;
    // The exponent biases differ by 112; multiplying also normalises subnormals.
    return std::copysign(std::bit_cast<float>(bits) * 0x1p112f, half & kHalfSign ? -1.0f : 1.0f);
}

inline uint16_t float_to_half(float value, RoundingMode mode) {
    constexpr int kQuietNan = 0x7E00;
    const bool truncates = mode == RoundingMode::kTowardZero;
    const int sign = std::signbit(value) ? kHalfSign : 0;
    const float size = std::abs(value);
    // Infinity and NaN leave before ilogb(), which has no usable exponent for them.
    if (std::isinf(size)) return sign | kHalfInfinity;
    if (std::isnan(size)) {
        const int payload = std::bit_cast<int32_t>(size) >> kHalfDroppedBits & kHalfMagnitude;
        // The quiet bit keeps the pattern a NaN even if the ten payload bits kept are all zero.
        return sign | (truncates ? kQuietNan | payload : kHalfMagnitude);
    }
    // The leading one of a normal significand adds the 1 that the exponent field lacks here.
    const int exponent = std::max(std::ilogb(size), kHalfMinExponent);
    // Normal values give 1024 to 2048, subnormals and zero 0 to 1024.
    const int significand = round_to_sample<int32_t>(std::ldexp(size, kHalfFractionBits - exponent), mode);
    // 1.0 gives (14 << 10) + 1024 = 0x3C00. A significand rounded up to 2048 carries into the
    // exponent correctly.
    const int magnitude = ((exponent - kHalfMinExponent) << kHalfFractionBits) + significand;
    // Overflow gives infinity, or 0x7BFF (65504) when truncating.
    return sign | std::min(magnitude, truncates ? kHalfInfinity - 1 : kHalfInfinity);
}

/// From floats or 16-bit integers.
template <typename T>
PrimitiveStatus convert_to_f16(const T* src, uint16_t* dst, int n, RoundingMode mode) {
    // A float holds every 16-bit integer exactly, so only float_to_half() rounds.
    return map(
        dst, n, [mode](float x) { return float_to_half(x, mode); }, src);
}

/// Saturates; NaN gives 0.
inline PrimitiveStatus convert_f16_to_s16_scaled(const uint16_t* src, int16_t* dst, int n, RoundingMode mode,
                                                 int scale) {
    const auto integer = [=](uint16_t half) {
        // Scaling comes before rounding: 0x4200 is 3.0, and scale 1 hands 1.5 to the rounding.
        return round_to_sample<int16_t>(std::scalbln(half_to_float(half), -long{scale}), mode);
    };
    return map(dst, n, integer, src);
}

}  // namespace kvx::vec

// The integer arithmetic of the ITU-T speech codecs. A value in Qn stands for the integer divided by 2^n. Sums are
// formed in 64 bits, and each place says whether it then saturates or wraps.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

#include "primitives/signal/fixed_point.h"

namespace kvx::speech {

constexpr int16_t saturate16(int64_t value) {
    return vec::saturate<int16_t>(value);
}
constexpr int32_t saturate32(int64_t value) {
    return vec::saturate<int32_t>(value);
}
constexpr int16_t wrap16(int64_t value) {
    return static_cast<int16_t>(value);
}
constexpr int32_t wrap32(int64_t value) {
    return static_cast<int32_t>(value);
}

/// Magnitudes that saturate.
constexpr int16_t abs16(int64_t value) {
    return saturate16(value < 0 ? -value : value);
}
constexpr int32_t abs32(int64_t value) {
    return saturate32(value < 0 ? -value : value);
}

/// value / 2^shift, with halves rounded up.
constexpr int64_t round_shift(int64_t value, int shift) {
    return (value + (int64_t{1} << shift >> 1)) >> shift;
}

/// value * 2^shift for a shift of either sign, rounded down and saturated.
constexpr int32_t scale32(int32_t value, int shift) {
    return shift >= 0 ? saturate32(int64_t{value} << std::min(shift, 32)) : value >> std::min(-shift, 31);
}

/// The rounded upper half.
constexpr int16_t round16(int32_t value) {
    return saturate16(round_shift(value, 16));
}

/// The rounded product with a Q15 factor.
constexpr int16_t multiply_q15(int a, int b) {
    return saturate16(round_shift(int64_t{a} * b, 15));
}

/// A step of a running mean, in which the new value has a Q15 weight.
constexpr int16_t blend_q15(int mean, int value, int weight) {
    return wrap16((mean * (32768 - weight) + value * weight) >> 15);
}

constexpr int bit_length(int32_t magnitude) {
    return static_cast<int>(std::bit_width(static_cast<uint32_t>(magnitude)));
}

/// The left shift that makes a value fill its word; 0 for 0.
constexpr int norm_shift_s32(int32_t value) {
    return value == 0 ? 0 : 31 - bit_length(value < 0 ? ~value : value);
}
constexpr int norm_shift_s16(int16_t value) {
    return value == 0 ? 0 : norm_shift_s32(value) - 16;
}

/// The double-precision form of G.729: a value is about high_half * 2^16 + low_half * 2.
constexpr int32_t high_half(int32_t value) {
    return value >> 16;
}
constexpr int32_t low_half(int32_t value) {
    return (value >> 1) & 0x7FFF;
}

/// About value * factor / 2^16, from the two halves.
constexpr int64_t multiply_halves(int32_t value, int16_t factor) {
    return int64_t{high_half(value)} * factor + (low_half(value) * factor >> 15);
}

/// The product of two Q31 values, without the product of their low halves.
constexpr int32_t multiply_q31(int32_t a, int32_t b) {
    return wrap32(2 * (multiply_halves(a, wrap16(high_half(b))) + (high_half(a) * low_half(b) >> 15)));
}

}  // namespace kvx::speech

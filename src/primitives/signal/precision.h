// Conversions between integer and floating-point precisions: exact widening, widening with one rounded scaling,
// narrowing with saturation, and the rounded shift of 64-bit integers to 32 bits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "primitives/signal/elementwise.h"

namespace kvx {
namespace vec {

/// Exact for every pair here but 32-bit integers to floats, which round to nearest, halves to even.
template <typename In, typename Out>
PrimitiveStatus widen(const In* src, Out* dst, int n) {
    return map(
        dst, n, [](In x) { return static_cast<Out>(x); }, src);
}

/// dst = src * scale, with the one rounding of the product.
template <typename In, typename Out>
PrimitiveStatus widen_scaled(const In* src, Out* dst, int n, Out scale) {
    return map(
        dst, n, [scale](In x) { return static_cast<Out>(x) * scale; }, src);
}

/// Infinities and finite values beyond the float range give the largest float of their sign, a NaN the largest
/// positive float; a zero keeps its sign.
inline float narrow_saturated(double x) {
    // Just below the largest float, to which it rounds.
    constexpr double kBound = 3.402823466e+38;
    if (!(x <= kBound)) x = kBound;
    return static_cast<float>(std::max(x, -kBound));
}

inline PrimitiveStatus narrow_f64_to_f32_sat(const double* src, float* dst, int n) {
    return map(dst, n, narrow_saturated, src);
}

/// x / 2^shift rounded to nearest, halves away from zero, and saturated; `shift` is 1 to 32.
inline int32_t round_shift_s64(int64_t x, int shift) {
    __extension__ using Int128 = __int128;
    const Int128 half = Int128{1} << (shift - 1);
    const Int128 rounded = (Int128{x} + half - 1 + (x >= 0)) >> shift;
    return static_cast<int32_t>(std::clamp<Int128>(rounded, INT32_MIN, INT32_MAX));
}

inline PrimitiveStatus convert_s64_to_s32_scaled(const int64_t* src, int32_t* dst, int n, int shift) {
    if (const auto status = check(n, src, dst); failed(status)) return status;
    if (shift < 1 || shift > 32) return PrimitiveStatus::kOutOfRange;
    return map(
        dst, n, [shift](int64_t x) { return round_shift_s64(x, shift); }, src);
}

/// Zero-extended with mode 0; any other mode puts the value in the upper half, above 16 zero bits.
inline PrimitiveStatus widen_u16_to_32(const uint16_t* src, int n, uint32_t* dst, unsigned mode) {
    const int shift = mode == 0 ? 0 : 16;
    return map(
        dst, n, [shift](uint32_t x) { return x << shift; }, src);
}

}  // namespace vec

inline constexpr auto widen_f32_to_f64 = vec::widen<float, double>;
inline constexpr auto widen_s16_to_f64 = vec::widen<int16_t, double>;
inline constexpr auto widen_s16_to_f32 = vec::widen<int16_t, float>;
inline constexpr auto widen_s16_to_f64_scaled = vec::widen_scaled<int16_t, double>;
inline constexpr auto widen_s16_to_f32_scaled = vec::widen_scaled<int16_t, float>;
inline constexpr auto convert_s32_to_f32 = vec::widen<int32_t, float>;
inline constexpr auto convert_s32_to_f64 = vec::widen<int32_t, double>;
using vec::convert_s64_to_s32_scaled;
using vec::narrow_f64_to_f32_sat;
using vec::widen_u16_to_32;

}  // namespace kvx

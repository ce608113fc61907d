// Square roots and magnitudes of integer and complex vectors, and their inverse, the scaled squares.
#pragma once

#include <bit>

#include "primitives/signal/elementwise.h"
#include "primitives/signal/fixed_point.h"
#include "primitives/signal/rounding.h"

namespace kvx::vec {

__extension__ using Uint128 = unsigned __int128;

/// The largest integer whose square is at most x, for x below 2^126.
inline uint64_t floor_sqrt(Uint128 x) {
    auto root = static_cast<uint64_t>(std::sqrt(static_cast<long double>(x)));
    while (Uint128{root} * root > x) --root;
    while (Uint128{root + 1} * (root + 1) <= x) ++root;
    return root;
}

/// sqrt(x) * 2^-scale, exactly rounded half to even and saturated.
template <typename T>
T scaled_root(uint64_t x, int scale) {
    constexpr uint64_t kMax = std::numeric_limits<T>::max();
    if (x == 0 || scale > 32) return 0;
    if (scale > 0) {
        // One more bit, set when the root is inexact, tells a tie from a value just above it.
        const uint64_t root = floor_sqrt(x);
        return rescale<T>(static_cast<int64_t>(2 * root + (root * root != x)), scale + 1);
    }
    const int shift = -2 * std::max(scale, -63);
    if (static_cast<int>(std::bit_width(x)) + shift > 126) return kMax;
    const Uint128 square = Uint128{x} << shift;
    const uint64_t root = floor_sqrt(square);
    return static_cast<T>(std::min(root + (square - Uint128{root} * root > root), kMax));
}

/// Negative elements give 0 and a warning.
template <typename In, typename Out>
PrimitiveStatus sqrt_scaled(const In* src, Out* dst, int n, int scale) {
    bool negative = false;
    const auto root = [&negative, scale](int64_t x) {
        negative |= x < 0;
        return scaled_root<Out>(std::max<int64_t>(x, 0), scale);
    };
    if (const auto status = map(dst, n, root, src); failed(status)) return status;
    return negative ? PrimitiveStatus::kRootOfNegative : PrimitiveStatus::kOk;
}

/// The principal root. An imaginary part of -0 counts as +0.
template <typename T>
PrimitiveStatus sqrt_complex(const std::complex<T>* src, std::complex<T>* dst, int n) {
    return map(
        dst, n, [](std::complex<T> z) { return std::sqrt(std::complex<double>(z.real(), z.imag() + 0.0)); }, src);
}

inline PrimitiveStatus sqrt_complex_s16_scaled(const ComplexS16* src, ComplexS16* dst, int n, int scale) {
    const auto root = [scale](ComplexS16 z) {
        const double length = std::sqrt(squared_magnitude(z));
        const double im = std::copysign(std::sqrt((length - z.re) / 2), z.im);
        return demote<ComplexS16>(std::complex(std::sqrt((length + z.re) / 2), im), scale);
    };
    return map(dst, n, root, src);
}

/// The same half-angle form in integers: the magnitude is rounded, and its halved sums are rounded up.
inline PrimitiveStatus sqrt_complex_s16(const ComplexS16* src, ComplexS16* dst, int n) {
    const auto root = [](ComplexS16 z) {
        const int length = scaled_root<int32_t>(squared_magnitude(z), 0);
        const auto re = scaled_root<int16_t>((length + z.re + 1) / 2, 0);
        const auto im = scaled_root<int16_t>((length - z.re + 1) / 2, 0);
        return ComplexS16{re, static_cast<int16_t>(z.im < 0 ? -im : im)};
    };
    return map(dst, n, root, src);
}

template <typename T>
PrimitiveStatus magnitude_complex_scaled(const IntegerComplex<T>* src, T* dst, int n, int scale) {
    return map(
        dst, n, [scale](IntegerComplex<T> z) { return scaled_root<T>(squared_magnitude(z), scale); }, src);
}

template <typename T>
PrimitiveStatus magnitude_split_scaled(const T* re, const T* im, T* dst, int n, int scale) {
    const auto length = [scale](T a, T b) { return scaled_root<T>(squared_magnitude(IntegerComplex<T>{a, b}), scale); };
    return map(dst, n, length, re, im);
}

template <typename T>
PrimitiveStatus square_scaled(const T* src, T* dst, int n, int scale) {
    return map(
        dst, n, [scale](int64_t x) { return rescale<T>(x * x, scale); }, src);
}

inline PrimitiveStatus square_complex_s16_scaled(const ComplexS16* src, ComplexS16* dst, int n, int scale) {
    const auto square = [scale](ComplexS16 z) {
        const auto exact = promote<std::complex<double>>(z);
        return demote<ComplexS16>(product(exact, exact), scale);
    };
    return map(dst, n, square, src);
}

}  // namespace kvx::vec

namespace kvx {

inline constexpr auto sqrt_complex_f32 = vec::sqrt_complex<float>;
inline constexpr auto sqrt_complex_f64 = vec::sqrt_complex<double>;
inline constexpr auto sqrt_s16_scaled = vec::sqrt_scaled<int16_t, int16_t>;
inline constexpr auto sqrt_u16_scaled = vec::sqrt_scaled<uint16_t, uint16_t>;
inline constexpr auto sqrt_s32_s16_scaled = vec::sqrt_scaled<int32_t, int16_t>;
inline constexpr auto sqrt_s64_s16_scaled = vec::sqrt_scaled<int64_t, int16_t>;
inline constexpr auto sqrt_s64_scaled = vec::sqrt_scaled<int64_t, int64_t>;
inline constexpr auto square_s16_scaled = vec::square_scaled<int16_t>;
inline constexpr auto square_u8_scaled = vec::square_scaled<uint8_t>;
inline constexpr auto square_u16_scaled = vec::square_scaled<uint16_t>;
inline constexpr auto sqr_s16_scaled = vec::square_scaled<int16_t>;
inline constexpr auto sqr_u8_scaled = vec::square_scaled<uint8_t>;
inline constexpr auto sqr_u16_scaled = vec::square_scaled<uint16_t>;
inline constexpr auto sqr_complex_s16_scaled = vec::square_complex_s16_scaled;

}  // namespace kvx

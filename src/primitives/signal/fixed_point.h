// The one rule of scaled integer results: form the exact value in a wider type, divide it by 2^scale rounding halves
// to even, and saturate.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace kvx::vec {

/// Holds any sum, difference or product of two values of T.
template <typename T>
using Wide = std::conditional_t<(std::numeric_limits<T>::digits < 16), int32_t, int64_t>;

template <typename T, typename Exact>
constexpr T saturate(Exact value) {
    return static_cast<T>(std::clamp<Exact>(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

/// value * 2^-scale as a T, for any scale. The magnitude of `value` must not exceed half the range of its type.
template <typename T, typename Exact>
constexpr T rescale(Exact value, int scale) {
    if (scale >= std::numeric_limits<Exact>::digits) return 0;
    if (scale > 0) {
        const Exact below_half = (Exact{1} << (scale - 1)) - 1;
        return saturate<T>((value + below_half + ((value >> scale) & 1)) >> scale);
    }
    // A shift by the width of T already saturates every value but zero.
    const int shift = -std::max(scale, -std::numeric_limits<T>::digits);
    return saturate<T>(Wide<T>{saturate<T>(value)} << shift);
}

/// The absolute value; the most negative integer gives the most positive one.
template <typename T>
constexpr T saturated_abs(T value) {
    if constexpr (std::is_floating_point_v<T>) {
        return std::abs(value);
    } else {
        return saturate<T>(std::abs(Wide<T>{value}));
    }
}

}  // namespace kvx::vec

// Replacing elements: those beyond a level, by value, absolute value or complex magnitude, and all through a table.
// An element exactly on a level stays.
#pragma once

#include <span>

#include "primitives/signal/rounding.h"
#include "primitives/signal/threshold.h"

namespace kvx::vec {

/// NaN counts as below every level.
template <typename T>
PrimitiveStatus threshold_lt_val(const T* src, T* dst, int n, T level, T value) {
    return map(
        dst, n, [=](T x) { return level <= x ? x : value; }, src);
}

template <typename T>
PrimitiveStatus threshold_gt_val(const T* src, T* dst, int n, T level, T value) {
    return map(
        dst, n, [=](T x) { return level < x ? value : x; }, src);
}

template <typename T>
PrimitiveStatus threshold_lt_val_gt_val(const T* src, T* dst, int n, T low, T low_value, T high, T high_value) {
    return map(
        dst, n, [=](T x) { return high < x   ? high_value
                                  : low <= x ? x
                                             : low_value; }, src);
}

template <typename T>
PrimitiveStatus threshold_lt_val_gt_val_inplace(T* srcdst, int n, T low, T low_value, T high, T high_value) {
    return threshold_lt_val_gt_val(srcdst, srcdst, n, low, low_value, high, high_value);
}

template <typename T>
PrimitiveStatus threshold_lt_val_inplace(T* srcdst, int n, T level, T value) {
    return threshold_lt_val(srcdst, srcdst, n, level, value);
}

template <typename T>
PrimitiveStatus threshold_gt_val_inplace(T* srcdst, int n, T level, T value) {
    return threshold_gt_val(srcdst, srcdst, n, level, value);
}

/// Clamps from below (kLess) or above into a second vector; NaN becomes the level.
template <typename T>
PrimitiveStatus threshold_lt_gt(const T* src, T* dst, int n, Comparison comparison, T level) {
    if (comparison == Comparison::kLess)
        return map(
            dst, n, [level](T x) { return std::max(level, x); }, src);
    return map(
        dst, n, [level](T x) { return std::min(level, x); }, src);
}

/// Clamps to [-level, level].
template <typename T>
PrimitiveStatus threshold_gt_abs(const T* src, T* dst, int n, T level) {
    return map(
        dst, n, [level](T x) { return std::max<T>(-level, std::min(level, x)); }, src);
}

/// Moves the elements within (-level, level) to the end that has their sign.
template <typename T>
PrimitiveStatus threshold_lt_abs(const T* src, T* dst, int n, T level) {
    return map(
        dst, n, [level](T x) { return std::signbit(x) ? std::min<T>(-level, x) : std::max(level, x); }, src);
}

template <typename Complex, typename T>
PrimitiveStatus threshold_lt_val_complex(const Complex* src, Complex* dst, int n, T level, Complex value) {
    const auto limit = squared_magnitude(Complex{level, 0});
    return map(
        dst, n, [=](Complex z) { return squared_magnitude(z) < limit ? value : z; }, src);
}

/// An element with a NaN part is replaced too.
template <typename Complex, typename T>
PrimitiveStatus threshold_gt_val_complex(const Complex* src, Complex* dst, int n, T level, Complex value) {
    const auto limit = squared_magnitude(Complex{level, 0});
    return map(
        dst, n, [=](Complex z) { return squared_magnitude(z) <= limit ? z : value; }, src);
}

template <typename T>
std::complex<T> stretch(std::complex<T> z, double factor) {
    return std::complex<T>(std::complex<double>(z) * factor);
}

/// Rounds the parts in the direction of the stretch, so that the result is no longer beyond the level.
inline ComplexS16 stretch(ComplexS16 z, double factor) {
    // The margins keep a product that is an integer but for its rounding error.
    constexpr double kRoundDown = 1.25e-11;
    constexpr double kRoundUp = 0.9999999999582077;
    const auto part = [factor](int c) {
        const auto size = demote<int16_t>(std::trunc(std::abs(c) * factor + (factor < 1 ? kRoundDown : kRoundUp)));
        return static_cast<int16_t>(c < 0 ? -size : size);
    };
    return {part(z.re), part(z.im)};
}

/// Moves the elements inside (kLess) or outside the circle of radius `level` onto it, keeping their phase.
template <typename Complex, typename T>
PrimitiveStatus threshold_lt_gt_complex(const Complex* src, Complex* dst, int n, Comparison comparison, T level) {
    const Complex on_axis{level, 0};
    const double limit = squared_magnitude(on_axis);
    const auto onto_circle = [=](Complex z) {
        const double power = squared_magnitude(z);
        const bool beyond = comparison == Comparison::kLess ? power < limit : power > limit;
        if (!beyond) return z;
        return power == 0 ? on_axis : stretch(z, std::sqrt(limit / power));
    };
    return map(dst, n, onto_circle, src);
}

inline PrimitiveStatus lookup_u8(const uint8_t* src, uint8_t* dst, int n, std::span<const uint8_t, 256> table) {
    return map(
        dst, n, [table](uint8_t x) { return table[x]; }, src);
}

}  // namespace kvx::vec

namespace kvx {

inline constexpr auto threshold_lt_val_f32 = vec::threshold_lt_val<float>;
inline constexpr auto threshold_lt_val_f64 = vec::threshold_lt_val<double>;
inline constexpr auto threshold_lt_val_s16 = vec::threshold_lt_val<int16_t>;
inline constexpr auto threshold_lt_val_inplace_f64 = vec::threshold_lt_val_inplace<double>;
inline constexpr auto threshold_gt_val_f32 = vec::threshold_gt_val<float>;
inline constexpr auto threshold_gt_val_f64 = vec::threshold_gt_val<double>;
inline constexpr auto threshold_gt_val_s16 = vec::threshold_gt_val<int16_t>;
inline constexpr auto threshold_gt_val_inplace_f64 = vec::threshold_gt_val_inplace<double>;
inline constexpr auto threshold_lt_val_gt_val_f32 = vec::threshold_lt_val_gt_val<float>;
inline constexpr auto threshold_lt_val_gt_val_f64 = vec::threshold_lt_val_gt_val<double>;
inline constexpr auto threshold_lt_val_gt_val_s16 = vec::threshold_lt_val_gt_val<int16_t>;
inline constexpr auto threshold_lt_val_gt_val_s32 = vec::threshold_lt_val_gt_val<int32_t>;
inline constexpr auto threshold_lt_val_gt_val_inplace_f32 = vec::threshold_lt_val_gt_val_inplace<float>;
inline constexpr auto threshold_lt_val_gt_val_inplace_f64 = vec::threshold_lt_val_gt_val_inplace<double>;
inline constexpr auto threshold_lt_val_gt_val_inplace_s16 = vec::threshold_lt_val_gt_val_inplace<int16_t>;
inline constexpr auto threshold_lt_val_gt_val_inplace_s32 = vec::threshold_lt_val_gt_val_inplace<int32_t>;
inline constexpr auto threshold_lt_gt_f32 = vec::threshold_lt_gt<float>;
inline constexpr auto threshold_lt_gt_f64 = vec::threshold_lt_gt<double>;
inline constexpr auto threshold_lt_gt_s16 = vec::threshold_lt_gt<int16_t>;
inline constexpr auto threshold_gt_abs_f32 = vec::threshold_gt_abs<float>;
inline constexpr auto threshold_gt_abs_f64 = vec::threshold_gt_abs<double>;
inline constexpr auto threshold_gt_abs_s16 = vec::threshold_gt_abs<int16_t>;
inline constexpr auto threshold_gt_abs_s32 = vec::threshold_gt_abs<int32_t>;
inline constexpr auto threshold_lt_abs_f32 = vec::threshold_lt_abs<float>;
inline constexpr auto threshold_lt_abs_f64 = vec::threshold_lt_abs<double>;
inline constexpr auto threshold_lt_abs_s16 = vec::threshold_lt_abs<int16_t>;
inline constexpr auto threshold_lt_abs_s32 = vec::threshold_lt_abs<int32_t>;
inline constexpr auto threshold_lt_val_complex_f32 = vec::threshold_lt_val_complex<Complex32, float>;
inline constexpr auto threshold_lt_val_complex_f64 = vec::threshold_lt_val_complex<std::complex<double>, double>;
inline constexpr auto threshold_lt_val_complex_s16 = vec::threshold_lt_val_complex<ComplexS16, int16_t>;
inline constexpr auto threshold_gt_val_complex_f32 = vec::threshold_gt_val_complex<Complex32, float>;
inline constexpr auto threshold_gt_val_complex_f64 = vec::threshold_gt_val_complex<std::complex<double>, double>;
inline constexpr auto threshold_gt_val_complex_s16 = vec::threshold_gt_val_complex<ComplexS16, int16_t>;
inline constexpr auto threshold_lt_gt_complex_f32 = vec::threshold_lt_gt_complex<Complex32, float>;
inline constexpr auto threshold_lt_gt_complex_f64 = vec::threshold_lt_gt_complex<std::complex<double>, double>;
inline constexpr auto threshold_lt_gt_complex_s16 = vec::threshold_lt_gt_complex<ComplexS16, int16_t>;

}  // namespace kvx

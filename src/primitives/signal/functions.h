// Element-wise functions: absolute value, magnitude, square root, logarithm and exponential.
#pragma once

#include <cmath>
#include <limits>

#include "primitives/signal/elementwise.h"
#include "primitives/signal/fixed_point.h"
#include "primitives/signal/rounding.h"

namespace kvx {
namespace vec {

/// The NaN that the processor itself produces: quiet, with the sign bit set.
template <typename T>
inline constexpr T kDefaultNan = -std::numeric_limits<T>::quiet_NaN();

template <typename T>
PrimitiveStatus abs(const T* src, T* dst, int n) {
    return map(
        dst, n, [](T x) { return saturated_abs(x); }, src);
}

template <typename T>
PrimitiveStatus abs_inplace(T* srcdst, int n) {
    return abs(srcdst, srcdst, n);
}

template <typename T>
PrimitiveStatus mag_sqr(const std::complex<T>* src, T* dst, int n) {
    return map(
        dst, n, [](const std::complex<T>& z) { return z.real() * z.real() + z.imag() * z.imag(); }, src);
}

/// Computed in double precision, so that no float magnitude overflows on the way.
template <typename T>
PrimitiveStatus magnitude(const std::complex<T>* src, T* dst, int n) {
    const auto length = [](std::complex<double> z) { return std::sqrt(z.real() * z.real() + z.imag() * z.imag()); };
    return map(dst, n, length, src);
}

/// Negative elements give NaN and a warning.
template <typename T>
PrimitiveStatus sqrt(const T* src, T* dst, int n) {
    PrimitiveStatus warning = PrimitiveStatus::kOk;
    const auto root = [&warning](T x) {
        if (!(x < 0)) return std::sqrt(x);
        warning = PrimitiveStatus::kRootOfNegative;
        return kDefaultNan<T>;
    };
    const auto status = map(dst, n, root, src);
    return failed(status) ? status : warning;
}

template <typename T>
PrimitiveStatus sqrt_inplace(T* srcdst, int n) {
    return sqrt(srcdst, srcdst, n);
}

/// Zero gives minus infinity and an element with the sign bit gives NaN; the first of them decides the warning.
template <typename T, typename Out>
PrimitiveStatus ln(const T* src, Out* dst, int n) {
    PrimitiveStatus warning = PrimitiveStatus::kOk;
    const auto logarithm = [&warning](T x) {
        const bool negative = std::signbit(x);
        if (warning == PrimitiveStatus::kOk && (negative || x == 0))
            warning = negative ? PrimitiveStatus::kLogarithmOfNegative : PrimitiveStatus::kLogarithmOfZero;
        return negative || std::isnan(x) ? kDefaultNan<Out> : static_cast<Out>(std::log(double{x}));
    };
    const auto status = map(dst, n, logarithm, src);
    return failed(status) ? status : warning;
}

template <typename T>
PrimitiveStatus ln_inplace(T* srcdst, int n) {
    return ln(srcdst, srcdst, n);
}

/// ln(src) * 2^-scale of integers. Elements below 1 give the lowest integer; the first of them decides the warning.
template <typename In, typename Out>
PrimitiveStatus ln_scaled(const In* src, Out* dst, int n, int scale) {
    PrimitiveStatus warning = PrimitiveStatus::kOk;
    const auto logarithm = [&warning, scale](In x) {
        if (x > 0) return demote<Out>(std::log(x), scale);
        if (warning == PrimitiveStatus::kOk)
            warning = x < 0 ? PrimitiveStatus::kLogarithmOfNegative : PrimitiveStatus::kLogarithmOfZero;
        return std::numeric_limits<Out>::min();
    };
    const auto status = map(dst, n, logarithm, src);
    return failed(status) ? status : warning;
}

/// Results below the smallest normal number become zero.
template <typename T>
PrimitiveStatus exp_inplace(T* srcdst, int n) {
    const auto exponential = [](T x) {
        if (std::isnan(x)) return kDefaultNan<T>;
        const double y = std::exp(double{x});
        return y < std::numeric_limits<T>::min() ? T{0} : static_cast<T>(y);
    };
    return map(srcdst, n, exponential, srcdst);
}

}  // namespace vec

inline constexpr auto abs_f32 = vec::abs<float>;
inline constexpr auto abs_s16_sat = vec::abs<int16_t>;
inline constexpr auto abs_s32_sat = vec::abs<int32_t>;
inline constexpr auto abs_inplace_f32 = vec::abs_inplace<float>;
inline constexpr auto abs_inplace_s16_sat = vec::abs_inplace<int16_t>;
inline constexpr auto abs_f64 = vec::abs<double>;
inline constexpr auto sqrt_f32 = vec::sqrt<float>;
inline constexpr auto sqrt_f64 = vec::sqrt<double>;

inline constexpr auto mag_sqr_complex_f32 = vec::mag_sqr<float>;
inline constexpr auto magnitude_complex_f32 = vec::magnitude<float>;
inline constexpr auto magnitude_complex_f64 = vec::magnitude<double>;

inline constexpr auto sqrt_inplace_f32 = vec::sqrt_inplace<float>;
inline constexpr auto ln_inplace_f32 = vec::ln_inplace<float>;
inline constexpr auto ln_f64 = vec::ln<double, double>;
inline constexpr auto ln_f64_to_f32 = vec::ln<double, float>;
inline constexpr auto ln_s16_scaled = vec::ln_scaled<int16_t, int16_t>;
inline constexpr auto ln_s32_scaled = vec::ln_scaled<int32_t, int32_t>;
inline constexpr auto ln_s32_to_s16_scaled = vec::ln_scaled<int32_t, int16_t>;
inline constexpr auto exp_inplace_f32 = vec::exp_inplace<float>;

}  // namespace kvx

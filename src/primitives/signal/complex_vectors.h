// Conjugates, magnitudes and sums of complex vectors, and dot products of any mix of real and complex elements.
#pragma once

#include "primitives/signal/elementwise.h"
#include "primitives/signal/fixed_point.h"
#include "primitives/signal/rounding.h"

namespace kvx::vec {

template <typename T>
std::complex<T> conjugate(std::complex<T> z) {
    return std::conj(z);
}

inline ComplexS16 conjugate(ComplexS16 z) {
    return {z.re, saturate<int16_t>(-z.im)};
}

template <typename Complex>
PrimitiveStatus conj(const Complex* src, Complex* dst, int n) {
    return map(
        dst, n, [](Complex z) { return conjugate(z); }, src);
}

template <typename Complex>
PrimitiveStatus conj_inplace(Complex* srcdst, int n) {
    return conj(srcdst, srcdst, n);
}

/// copy = src, and flip is its conjugate in reverse order. The three must not overlap.
template <typename Complex>
PrimitiveStatus copy_conj_flip(const Complex* src, Complex* copy, Complex* flip, int n) {
    if (const auto status = check(n, src, copy, flip); failed(status)) return status;
    for (int i = 0; i < n; ++i) {
        copy[i] = src[i];
        flip[n - 1 - i] = conjugate(src[i]);
    }
    return PrimitiveStatus::kOk;
}

template <typename T>
PrimitiveStatus magnitude_split(const T* re, const T* im, T* dst, int n) {
    return map(
        dst, n, [](double a, double b) { return std::sqrt(a * a + b * b); }, re, im);
}

/// Summed in double precision; an integer result is multiplied by 2^-scale.
template <typename Complex, typename Result>
PrimitiveStatus sum_complex(const Complex* src, int n, Result* result, int scale = 0) {
    if (const auto status = check(n, src, result); failed(status)) return status;
    std::complex<double> total;
    for (int i = 0; i < n; ++i) total += promote<std::complex<double>>(src[i]);
    *result = demote<Result>(total, scale);
    return PrimitiveStatus::kOk;
}

/// Summed in extended precision, which is exact for 16-bit parts; an integer result is multiplied by 2^-scale.
/// Neither operand is conjugated.
template <typename A, typename B, typename Result>
PrimitiveStatus dot_product(const A* a, const B* b, int n, Result* result, int scale = 0) {
    if (const auto status = check(n, a, b, result); failed(status)) return status;
    using Total = std::conditional_t<std::is_arithmetic_v<Result>, long double, std::complex<long double>>;
    Total total{};
    for (int i = 0; i < n; ++i) total += product(promote<Total>(a[i]), promote<Total>(b[i]));
    *result = demote<Result>(total, scale);
    return PrimitiveStatus::kOk;
}

}  // namespace kvx::vec

namespace kvx {

inline constexpr auto conj_complex_f32 = vec::conj<Complex32>;
inline constexpr auto conj_complex_f64 = vec::conj<std::complex<double>>;
inline constexpr auto conj_complex_s16 = vec::conj<ComplexS16>;
inline constexpr auto conj_inplace_complex_f32 = vec::conj_inplace<Complex32>;
inline constexpr auto conj_inplace_complex_f64 = vec::conj_inplace<std::complex<double>>;
inline constexpr auto conj_inplace_complex_s16 = vec::conj_inplace<ComplexS16>;
inline constexpr auto copy_conj_flip_complex_f32 = vec::copy_conj_flip<Complex32>;
inline constexpr auto copy_conj_flip_complex_s16 = vec::copy_conj_flip<ComplexS16>;
inline constexpr auto magnitude_split_f32 = vec::magnitude_split<float>;
inline constexpr auto magnitude_split_f64 = vec::magnitude_split<double>;

}  // namespace kvx

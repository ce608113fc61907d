// Quotients of integer and complex vectors. As in arithmetic.h the divisors come first, and a zero among them gives a
// warning. Integer quotients are multiplied by 2^-scale, rounded half to even and saturated.
#pragma once

#include "primitives/signal/elementwise.h"
#include "primitives/signal/rounding.h"

namespace kvx::vec {

/// A zero divisor gives the limit with the dividend's sign, and 0 / 0 gives 0.
template <typename T>
T scaled_quotient(int32_t dividend, T divisor, int scale) {
    if (dividend == 0) return 0;
    if (divisor == 0) return dividend > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
    // With 64 significant bits no quotient of 32-bit integers is mistaken for a tie.
    return demote<T>(static_cast<long double>(dividend) / divisor, scale);
}

/// A zero divisor gives NaN in both parts.
template <typename T>
std::complex<T> complex_quotient(std::complex<T> dividend, std::complex<T> divisor) {
    return product(dividend, std::conj(divisor)) / squared_magnitude(divisor);
}

/// A zero divisor gives 0.
inline ComplexS16 scaled_quotient(ComplexS16 dividend, ComplexS16 divisor, int scale) {
    using Exact = std::complex<double>;
    if (divisor == ComplexS16{}) return {};
    return demote<ComplexS16>(complex_quotient(promote<Exact>(dividend), promote<Exact>(divisor)), scale);
}

/// dst[i] = quotient(divisors[i], dividends[i]...), with the warning.
template <typename T, typename Quotient, typename... Dividend>
PrimitiveStatus divide(T* dst, int n, Quotient quotient, const T* divisors, const Dividend*... dividends) {
    bool by_zero = false;
    const auto watched = [&](T divisor, Dividend... dividend) {
        by_zero |= divisor == T{};
        return quotient(divisor, dividend...);
    };
    if (const auto status = map(dst, n, watched, divisors, dividends...); failed(status)) return status;
    return by_zero ? PrimitiveStatus::kDividedByZero : PrimitiveStatus::kOk;
}

template <typename T, typename Dividend>
PrimitiveStatus div_vector_scaled(const T* divisors, const Dividend* dividends, T* dst, int n, int scale) {
    return divide(
        dst, n, [scale](T d, Dividend x) { return scaled_quotient(x, d, scale); }, divisors, dividends);
}

template <typename T>
PrimitiveStatus div_const_scaled(const T* src, T divisor, T* dst, int n, int scale) {
    if (const auto status = check(n, src, dst); failed(status)) return status;
    if (divisor == T{}) return PrimitiveStatus::kDivisionByZero;
    return map(
        dst, n, [=](T x) { return scaled_quotient(x, divisor, scale); }, src);
}

template <typename T>
PrimitiveStatus div_vector_complex(const std::complex<T>* divisors, const std::complex<T>* dividends,
                                   std::complex<T>* dst, int n) {
    const auto quotient = [](std::complex<double> d, std::complex<double> x) { return complex_quotient(x, d); };
    return divide(dst, n, quotient, divisors, dividends);
}

/// A zero divisor gives NaN.
inline PrimitiveStatus div_vector_f64(const double* divisors, const double* dividends, double* dst, int n) {
    const auto quotient = [](double d, double x) { return d == 0 ? std::numeric_limits<double>::quiet_NaN() : x / d; };
    return divide(dst, n, quotient, divisors, dividends);
}

/// A zero divisor gives the limits of quotient_or_limit.
inline PrimitiveStatus div_const_by_vector_f32(const float* divisors, float dividend, float* dst, int n) {
    return divide(
        dst, n, [dividend](float d) { return quotient_or_limit(dividend, d); }, divisors);
}

/// A zero divisor gives 65535, whatever the dividend.
inline PrimitiveStatus div_const_by_vector_u16(const uint16_t* divisors, uint16_t dividend, uint16_t* dst, int n) {
    return divide(
        dst, n, [dividend](uint16_t d) { return d ? scaled_quotient(dividend, d, 0) : UINT16_MAX; }, divisors);
}

}  // namespace kvx::vec

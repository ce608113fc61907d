// Element-wise sums, products and quotients of real and complex floating-point vectors.
//
// Subtraction and division take the second operand minus, or over, the first. A product is rounded before it is added.
#pragma once

#include <functional>
#include <limits>

#include "primitives/signal/copy.h"
#include "primitives/signal/elementwise.h"

namespace kvx {
namespace vec {

template <typename T>
PrimitiveStatus add(const T* a, const T* b, T* dst, int n) {
    return map(dst, n, std::plus{}, a, b);
}

// `srcdst` is an operand and the destination at once, so `map` must read element i before it
// writes element i. The other in-place forms rest on the same rule.
template <typename T>
PrimitiveStatus add_inplace(const T* src, T* srcdst, int n) {
    return add(src, srcdst, srcdst, n);
}

/// Adding zero copies, so that negative zeros survive.
template <typename T>
PrimitiveStatus add_const(const T* src, T* dst, int n, T c) {
    // -0.0 + 0.0 would be +0.0. A `c` of -0.0 equals zero and is copied as well.
    if (c == T{0}) return copy(src, dst, n);
    return map(
        dst, n, [c](T x) { return x + c; }, src);
}

// With a `c` of zero, `copy` receives the same vector as source and destination.
template <typename T>
PrimitiveStatus add_const_inplace(T* srcdst, int n, T c) {
    return add_const(srcdst, srcdst, n, c);
}

// The operands are swapped on the way to `map`, which hands them to the function in the order
// listed: a subtrahend of 1 and a minuend of 5 give 4.
template <typename T>
PrimitiveStatus sub(const T* subtrahend, const T* minuend, T* dst, int n) {
    return map(dst, n, std::minus{}, minuend, subtrahend);
}

// Takes `src` away from `srcdst`: 2 in `src` and 10 in `srcdst` leave 8.
template <typename T>
PrimitiveStatus sub_inplace(const T* src, T* srcdst, int n) {
    return sub(src, srcdst, srcdst, n);
}

// Adding -c gives the same result as subtracting c in IEEE arithmetic. A `c` of zero becomes -0.0,
// which still takes the copying branch of `add_const`.
template <typename T>
PrimitiveStatus sub_const_inplace(T* srcdst, int n, T c) {
    return add_const_inplace(srcdst, n, -c);
}

// A `c` of zero has no branch of its own and is no plain negation: 0 - 0 is +0.0, not -0.0.
template <typename T>
PrimitiveStatus sub_from_const(const T* src, T* dst, int n, T c) {
    return map(
        dst, n, [c](T x) { return c - x; }, src);
}

// The constant is the minuend here: with `c` 10 an element of 3 becomes 7, where
// `sub_const_inplace` gives -7.
template <typename T>
PrimitiveStatus sub_from_const_inplace(T* srcdst, int n, T c) {
    return sub_from_const(srcdst, srcdst, n, c);
}

// Real and complex elements both go through `product`, as do the accumulating forms and the
// complex pairs of the spectra, so a change to it reaches them all.
template <typename T>
PrimitiveStatus mul(const T* a, const T* b, T* dst, int n) {
    return map(
        dst, n, [](T x, T y) { return product(x, y); }, a, b);
}

template <typename T>
PrimitiveStatus mul_inplace(const T* src, T* srcdst, int n) {
    return mul(srcdst, src, srcdst, n);
}

/// A factor of zero clears the destination, even of infinities and NaNs.
template <typename T>
PrimitiveStatus mul_const(const T* src, T* dst, int n, T c) {
    // Checked before the shortcuts, because `zero` is not given `src`: without this line a factor
    // of zero would skip the test of that pointer.
    if (const auto status = check(n, src, dst); failed(status)) return status;
    if (c == T{1}) return copy(src, dst, n);
    if (c == T{0}) return zero(dst, n);
    return map(
        dst, n, [c](T x) { return product(x, c); }, src);
}

template <typename T>
PrimitiveStatus mul_const_inplace(T* srcdst, int n, T c) {
    return mul_const(srcdst, srcdst, n, c);
}

// For complex elements this is z * z, not the squared magnitude: 1 + 2i gives -3 + 4i.
template <typename T>
PrimitiveStatus sqr(const T* src, T* dst, int n) {
    return mul(src, src, dst, n);
}

/// srcdst += a * b
template <typename T>
PrimitiveStatus mul_accumulate(const T* a, const T* b, T* srcdst, int n) {
    // `srcdst` is listed last among the sources, so its old element arrives as `sum`: 2 and 3 with
    // a sum of 4 give 10.
    return map(
        srcdst, n, [](T x, T y, T sum) { return product(x, y) + sum; }, a, b, srcdst);
}

/// srcdst += src * c
template <typename T>
PrimitiveStatus mul_const_accumulate(const T* src, T* srcdst, int n, T c) {
    // Unlike `mul_const` this has no shortcut for a zero `c`, so an infinity or NaN in `src` can
    // still reach the sum.
    return map(
        srcdst, n, [c](T x, T sum) { return product(x, c) + sum; }, src, srcdst);
}

/// srcdst = src * conj(srcdst), for two real spectra of `n` values in the trailing-Nyquist layout.
template <typename T>
PrimitiveStatus mul_conj_packed_inplace(const T* src, T* srcdst, int n) {
    // The check has to come first, as element 0 is touched without any test of the length.
    if (const auto status = check(n, src, srcdst); failed(status)) return status;
    srcdst[0] *= src[0];
    // An even length ends in a second real value, whose conjugate is itself. For n = 8, elements 0
    // and 7 are real and the pairs are 1-2, 3-4 and 5-6; for n = 7 the pairs are the same and no
    // real value follows.
    if (n % 2 == 0) srcdst[n - 1] *= src[n - 1];
    for (int i = 1; i + 1 < n; i += 2) {
        // Both parts are computed before either is stored, since each needs the old pair. With 1 +
        // 2i in `src` and 3 + 4i in `srcdst`, (1 + 2i)(3 - 4i) = 11 + 2i.
        const auto term = product(std::complex(src[i], src[i + 1]), std::complex(srcdst[i], -srcdst[i + 1]));
        srcdst[i] = term.real();
        srcdst[i + 1] = term.imag();
    }
    return PrimitiveStatus::kOk;
}

/// srcdst = src * srcdst for two real spectra of `n` values in the packed layout: element 0 (and for an even `n`
/// element 1) real, then complex pairs.
template <typename T>
PrimitiveStatus mul_packed_spectrum(const T* src, T* srcdst, int n) {
    if (const auto status = check(n, src, srcdst); failed(status)) return status;
    srcdst[0] *= src[0];
    // For n = 7 the pairs start at 1: 1-2, 3-4, 5-6. For n = 8 they start at 2: 2-3, 4-5, 6-7. For
    // n = 2 both values are real and the loop does not run.
    int first_pair = 1;
    if (n % 2 == 0) {
        srcdst[1] *= src[1];
        first_pair = 2;
    }
    for (int i = first_pair; i + 1 < n; i += 2) {
        const auto term = product(std::complex(src[i], src[i + 1]), std::complex(srcdst[i], srcdst[i + 1]));
        srcdst[i] = term.real();
        srcdst[i + 1] = term.imag();
    }
    return PrimitiveStatus::kOk;
}

/// A zero divisor gives the limits of quotient_or_limit and a warning.
template <typename T>
PrimitiveStatus div(const T* divisors, const T* dividends, T* dst, int n) {
    int zero_divisors = 0;
    // The count is captured by reference, so copies of the function still add to one total.
    // Divisors come first in the argument list, but `quotient_or_limit` takes the dividend first.
    const auto quotient = [&zero_divisors](T divisor, T dividend) {
        zero_divisors += divisor == T{0};
        return quotient_or_limit(dividend, divisor);
    };
    if (const auto status = map(dst, n, quotient, divisors, dividends); failed(status)) return status;
    // The warning is returned after the whole destination is written, unlike the `kDivisionByZero`
    // of `div_const`, which returns before writing.
    return zero_divisors > 0 ? PrimitiveStatus::kDividedByZero : PrimitiveStatus::kOk;
}

// `srcdst` holds the dividends: 10 there over a divisor of 4 leaves 2.5.
template <typename T>
PrimitiveStatus div_inplace(const T* divisors, T* srcdst, int n) {
    return div(divisors, srcdst, srcdst, n);
}

/// Multiplies by the rounded reciprocal of `c`, which must not be zero.
template <typename T>
PrimitiveStatus div_const(const T* src, T* dst, int n, T c) {
    if (const auto status = check(n, src, dst); failed(status)) return status;
    if (c == T{0}) return PrimitiveStatus::kDivisionByZero;
    // The shortcuts of `mul_const` apply to the reciprocal: a `c` of 1 copies, and an infinite `c`
    // has reciprocal 0 and clears the destination. A `c` of 4 multiplies by exactly 0.25, while a
    // `c` of 3 rounds twice.
    return mul_const(src, dst, n, T{1} / c);
}

template <typename T>
PrimitiveStatus div_const_inplace(T* srcdst, int n, T c) {
    return div_const(srcdst, srcdst, n, c);
}

}  // namespace vec

// These names are constant pointers to single instances, so a call converts its scalar to the
// element type. `add_const_f32(src, dst, n, 1)` compiles, where the template would deduce both
// float and int for `T`.
inline constexpr auto add_f32 = vec::add<float>;
inline constexpr auto add_inplace_f32 = vec::add_inplace<float>;
inline constexpr auto add_const_f32 = vec::add_const<float>;
inline constexpr auto add_const_inplace_f32 = vec::add_const_inplace<float>;

inline constexpr auto sub_f32 = vec::sub<float>;
inline constexpr auto sub_inplace_f32 = vec::sub_inplace<float>;
inline constexpr auto sub_const_inplace_f32 = vec::sub_const_inplace<float>;
inline constexpr auto sub_from_const_f32 = vec::sub_from_const<float>;
inline constexpr auto sub_from_const_inplace_f32 = vec::sub_from_const_inplace<float>;

inline constexpr auto mul_f32 = vec::mul<float>;
inline constexpr auto mul_complex_f32 = vec::mul<Complex32>;
inline constexpr auto mul_inplace_f32 = vec::mul_inplace<float>;
inline constexpr auto mul_inplace_complex_f32 = vec::mul_inplace<Complex32>;
inline constexpr auto mul_const_f32 = vec::mul_const<float>;
inline constexpr auto mul_const_inplace_f32 = vec::mul_const_inplace<float>;
inline constexpr auto mul_const_inplace_f64 = vec::mul_const_inplace<double>;
inline constexpr auto mul_accumulate_f32 = vec::mul_accumulate<float>;
inline constexpr auto mul_const_accumulate_f32 = vec::mul_const_accumulate<float>;
inline constexpr auto mul_conj_packed_inplace_f32 = vec::mul_conj_packed_inplace<float>;
inline constexpr auto mul_packed_spectrum_f32 = vec::mul_packed_spectrum<float>;
inline constexpr auto sqr_f32 = vec::sqr<float>;
inline constexpr auto sqr_f64 = vec::sqr<double>;
inline constexpr auto sqr_complex_f32 = vec::sqr<Complex32>;
inline constexpr auto sqr_complex_f64 = vec::sqr<std::complex<double>>;

inline constexpr auto div_f32 = vec::div<float>;
inline constexpr auto div_inplace_f32 = vec::div_inplace<float>;
inline constexpr auto div_const_f32 = vec::div_const<float>;
inline constexpr auto div_const_inplace_f32 = vec::div_const_inplace<float>;

// These two test the length before the pointers.

inline PrimitiveStatus add_inplace_complex_f32(const Complex32* src, Complex32* srcdst, int n) {
    // A null pointer together with a length of 0 therefore gives `kBadSize`.
    return n < 1 ? PrimitiveStatus::kBadSize : vec::add_inplace(src, srcdst, n);
}

inline PrimitiveStatus sub_complex_f32(const Complex32* subtrahend, const Complex32* minuend, Complex32* dst, int n) {
    return n < 1 ? PrimitiveStatus::kBadSize : vec::sub(subtrahend, minuend, dst, n);
}

}  // namespace kvx

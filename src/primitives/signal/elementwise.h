// What the vector routines share: the argument check and the element loop.
//
// A routine is written once, as a template in `vec`; the typed names beside it are the instances in use. All return
// a primitive status, test pointers before lengths and write nothing when a test fails. A destination may be one of
// the sources, but must not overlap one partly.
#pragma once

#include <complex>
#include <limits>

#include "primitives/dispatch/primitive_status.h"

namespace kvx {

using Complex32 = std::complex<float>;

namespace vec {

/// The status that a routine over `n` elements of the given arrays starts with.
template <typename... T>
constexpr PrimitiveStatus check(int n, const T*... pointers) {
    if ((!pointers || ...)) return PrimitiveStatus::kNullPointer;
    return n > 0 ? PrimitiveStatus::kOk : PrimitiveStatus::kBadSize;
}

/// dst[i] = operation(sources[i]...)
template <typename Out, typename Operation, typename... In>
PrimitiveStatus map(Out* dst, int n, Operation operation, const In*... sources) {
    if (const auto status = check(n, dst, sources...); failed(status)) return status;
    for (int i = 0; i < n; ++i) dst[i] = static_cast<Out>(operation(sources[i]...));
    return PrimitiveStatus::kOk;
}

template <typename T>
constexpr T product(T a, T b) {
    return a * b;
}

/// The plain four-multiplication product, without the operator's costly recovery of infinities.
template <typename T>
constexpr std::complex<T> product(std::complex<T> a, std::complex<T> b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

/// dividend / divisor. A zero divisor of either sign gives an infinity with the dividend's sign, or for a zero or NaN
/// dividend the processor's own NaN (quiet, sign bit set, no payload).
template <typename T>
constexpr T quotient_or_limit(T dividend, T divisor) {
    if (divisor != T{0}) return dividend / divisor;
    if (dividend > T{0}) return std::numeric_limits<T>::infinity();
    if (dividend < T{0}) return -std::numeric_limits<T>::infinity();
    return -std::numeric_limits<T>::quiet_NaN();
}

}  // namespace vec
}  // namespace kvx

// Rounding to decimal places, and an absolute value that can't overflow unnoticed.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>

#include "base/exception.h"

namespace kovix {

/// Halves go away from zero. Negative `digits` round to tens, hundreds and so on.
template <std::floating_point Real>
Real round_to_digits(Real value, int digits) {
    const Real scaled = value * std::pow(Real{10}, static_cast<Real>(digits + 1));
    return std::trunc((value < 0 ? scaled - 5 : scaled + 5) / 10) / std::pow(Real{10}, static_cast<Real>(digits));
}

inline int32_t checked_abs(int32_t value) {
    if (value == INT32_MIN) throw OverflowException(L"Value is too small.");
    return value < 0 ? -value : value;
}

}  // namespace kovix

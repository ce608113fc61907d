// Rounding to decimal places, an absolute value that can't overflow unnoticed, and the typical step of a series.
#pragma once

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <span>
#include <vector>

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

/// The median of the steps from each value to the next, as the length of frames whose times a gap interrupts here and
/// there; 0 where there are fewer than two values.
template <typename Value>
Value median_step(std::span<const Value> values) {
    std::vector<Value> steps;
    for (size_t i = 1; i < values.size(); ++i) steps.push_back(values[i] - values[i - 1]);
    if (steps.empty()) return 0;
    std::ranges::nth_element(steps, steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2));
    return steps[steps.size() / 2];
}

}  // namespace kovix

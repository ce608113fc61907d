// The operator // of H.263 and MPEG-4 Visual.
#pragma once

namespace kvx {

/// Rounds to the nearest integer, and halves away from zero. `divisor` is positive.
template <typename Integer>
constexpr Integer divide_rounded(Integer dividend, Integer divisor) {
    return (dividend + (dividend < 0 ? -(divisor / 2) : divisor / 2)) / divisor;
}

}  // namespace kvx

// The logarithm, the power of two and the inverse square root, interpolated in tables.
#pragma once

#include <cstdint>

namespace kvx::speech {

struct Logarithm {
    int exponent = 0;
    int fraction = 0;  ///< Q15

    /// The product with a constant, in the constant's format.
    int times(int factor) const { return exponent * factor + (fraction * factor >> 15); }
};

/// log10(2) in Q15, which turns a Logarithm's `times` into decimal.
inline constexpr int kLog10Of2 = 9864;

/// Zero for a value that is not positive.
Logarithm log2_fixed(int32_t value);
/// The exponent is at most 30.
int32_t pow2_fixed(Logarithm power);
/// 2^30 / sqrt(value); 2^30 - 1 for a value that is not positive.
int32_t inv_sqrt_s32(int32_t value);

}  // namespace kvx::speech

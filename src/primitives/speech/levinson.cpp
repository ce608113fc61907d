/*
 * Solves for the prediction filter one order at a time, each step deriving a reflection
 * coefficient from what the shorter filter leaves unpredicted. The residual energy is kept
 * normalised for the division, with its accumulated shift held apart. Results gather in local
 * arrays and are copied out after the last order, so an early return leaves the caller's buffers
 * alone.
 */
#include "primitives/speech/levinson.h"

#include "primitives/speech/fixed_point.h"

namespace kvx::speech {
namespace {

constexpr int kLargestStableReflection = 32750;
constexpr int32_t kSmallestDivisor = 1 << 16;

/// In Q31, by one Newton step from a 16-bit reciprocal.
int32_t divide_q31(int32_t numerator, int32_t denominator) {
    // Needs a normalised denominator: with an upper half of at least 16384 the estimate is at most
    // 32766 and fits 16 bits.
    const int16_t estimate = wrap16(0x1FFF8000 / high_half(denominator));
    const int32_t correction = wrap32(INT32_MAX - 2 * multiply_halves(denominator, estimate));
    const int32_t reciprocal = wrap32(2 * multiply_halves(correction, estimate));
    return wrap32(int64_t{multiply_q31(numerator, reciprocal)} * 4);
}

}  // namespace

std::optional<int16_t> compute_lpc_levinson_s32(std::span<const int32_t> r, Samples a, Samples rc) {
    const size_t order = a.size() - 1;
    std::array<int32_t, kMaxLpcOrder + 1> polynomial{};  // Q27
    std::array<int16_t, kMaxLpcOrder> reflections{};
    int32_t error = r[0];
    int error_shift = 0;

    for (size_t i = 1; i <= order; ++i) {
        // Below this the upper half is zero, and the reciprocal would divide by it.
        if (abs32(error) < kSmallestDivisor) return {};
        int64_t sum = 0;
        for (size_t j = 1; j < i; ++j) sum += multiply_q31(r[j], polynomial[i - j]);
        const int32_t unpredicted = wrap32(sum * 16 + r[i]);
        const int64_t ratio = divide_q31(abs32(unpredicted), error);
        // `error` is larger than the true energy by 2^error_shift, so the quotient is scaled back
        // up.
        const int32_t k = scale32(wrap32(unpredicted > 0 ? -ratio : ratio), error_shift);
        reflections[i - 1] = wrap16(high_half(k));
        if (i > 1 && abs16(high_half(k)) > kLargestStableReflection) return {};

        // The update reads mirrored coefficients, which writing in place would already have
        // changed.
        const auto previous = polynomial;
        for (size_t j = 1; j < i; ++j) polynomial[j] = wrap32(int64_t{previous[j]} + multiply_q31(k, previous[i - j]));
        polynomial[i] = k >> 4;

        const int64_t k_squared = multiply_q31(k, k);
        error = multiply_q31(error, wrap32(INT32_MAX - std::abs(k_squared)));
        const int shift = norm_shift_s32(error);
        error <<= shift;
        error_shift += shift;
    }

    a[0] = kOneQ12;
    for (size_t i = 1; i <= order; ++i) a[i] = saturate16(round_shift(polynomial[i], 15));
    std::copy_n(reflections.begin(), rc.size(), rc.begin());
    return wrap16(scale32(error, -error_shift - 16));
}

}  // namespace kvx::speech

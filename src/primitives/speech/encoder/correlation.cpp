/*
 * Computes correlations and convolutions of 16-bit signals, and builds from them two inputs for a
 * pulse search: the scaled, backward-filtered target and the table of impulse response
 * correlations. The two cross-correlation functions share one overlap sum, which wraps to 32 bits
 * before it is shifted. No state is kept between calls.
 */
#include "primitives/speech/encoder/correlation.h"

#include <cstdlib>

namespace kvx::speech::g729 {
namespace {

// The length comes from what is left of `b`, so `a` must hold at least b.size() - lag samples. A
// lag at or past the end of `b` gives 0.
int32_t overlap_sum(ConstSamples a, ConstSamples b, size_t lag) {
    return lag < b.size() ? wrap32(dot_product(b.subspan(lag), a.data())) : 0;
}

}  // namespace

void correlate_s16_s32(ConstSamples a, ConstSamples b, std::span<int32_t> out, int shift) {
    for (size_t lag = 0; lag < out.size(); ++lag) {
        const int32_t sum = overlap_sum(a, b, lag);
        out[lag] = shift < 0 ? sum << -shift : sum >> shift;
    }
}

void correlate_strided_s16(ConstSamples a, ConstSamples b, int step, Samples out, int shift) {
    for (size_t i = 0; i < out.size(); ++i) out[i] = wrap16(round_shift(overlap_sum(a, b, i * step), shift));
}

int32_t dot_product_decimated_s16(ConstSamples x, const int16_t* y) {
    return saturate32(2 * dot_product_of_every(2, x, y));
}

void shift_s32_to_s16_sat(std::span<const int32_t> in, Samples out, int shift) {
    for (size_t i = 0; i < in.size(); ++i) out[i] = saturate16(shift > 0 ? round_shift(in[i], shift) : in[i] << -shift);
}

void convert_s32_to_s16_rshift_sat(std::span<const int32_t> in, Samples out, int shift) {
    for (size_t i = 0; i < in.size() && shift >= 0; ++i) out[i] = saturate16(in[i] >> shift);
}

void convolve_impulse_response_s16(ConstSamples x, ConstSamples h, Samples y, int shift, int rounding) {
    for (size_t n = 0; n < y.size(); ++n) {
        int64_t sum = rounding;
        for (size_t k = 0; k <= n; ++k) sum += x[k] * h[n - k];
        y[n] = wrap16(wrap32(sum) >> shift);
    }
}

Subframe correlate_target_impulse_s16(SubframeView h, SubframeView target) {
    constexpr int kHeadroom = 2;
    std::array<int32_t, kSubframeSize> doubled;
    correlate_s16_s32(h, target, doubled, -1);
    int32_t largest = 0;
    for (const int32_t value : doubled) largest = std::max(largest, abs32(value));

    Subframe scaled;
    // A norm shift from 0 to 16 makes this right shift run from 18 down to 2. A largest value of
    // 2^22 has a norm shift of 8, so it moves right by 10 and becomes 4096, a 13-bit number.
    convert_s32_to_s16_rshift_sat(doubled, scaled, kHeadroom + 16 - std::min(norm_shift_s32(largest), 16));
    return scaled;
}

ImpulseMatrix fill_impulse_correlation_matrix(SubframeView h) {
    // Along a diagonal, each entry is the one after it plus one more product.
    ImpulseMatrix matrix;
    for (int distance = 0; distance < kSubframeSize; ++distance) {
        int64_t sum = 0;
        for (int k = 0, later = kSubframeSize - 1; later >= distance; ++k, --later) {
            sum += h[k] * h[k + distance];
            matrix[later][later - distance] = matrix[later - distance][later] = wrap32(sum);
        }
    }
    return matrix;
}

ImpulseMatrix correlate_impulse_matrix_s16_s32(SubframeView h) {
    constexpr int kLoud = 32000;
    const int32_t energy = sum_squares_shift_s16(h);
    if (energy >> 15 > kLoud) return fill_impulse_correlation_matrix(shifted_right(h, 1));

    Subframe scaled{};
    if (energy >> 15 > 0) {
        // Products grow by twice the shift of `h`, hence the halving. Energies of 2^30 or more
        // have already returned above, so the norm shift is at least 1 here and the count cannot
        // be negative. A norm shift of 5 shifts `h` by 2.
        for (int i = 0; i < kSubframeSize; ++i) scaled[i] = wrap16(h[i] << ((norm_shift_s32(energy) - 1) >> 1));
    }
    return fill_impulse_correlation_matrix(scaled);
}

}  // namespace kvx::speech::g729

// Correlations and convolutions with the impulse response of the weighted synthesis filter. Sums wrap at 32 bits.
#pragma once

#include "primitives/speech/encoder/subframe.h"

namespace kvx::speech::g729 {

/// out[lag] is the sum of a[k] * b[lag + k] over the overlap, shifted right (left if `shift` is negative).
void correlate_s16_s32(ConstSamples a, ConstSamples b, std::span<int32_t> out, int shift);
/// The same at the lags 0, step, 2 * step and so on, rounded and cut to 16 bits.
void correlate_strided_s16(ConstSamples a, ConstSamples b, int step, Samples out, int shift);
/// Twice the sum over the even samples, saturated.
int32_t dot_product_decimated_s16(ConstSamples x, const int16_t* y);

/// Shifts right with rounding (left if `shift` is negative), and saturates.
void shift_s32_to_s16_sat(std::span<const int32_t> in, Samples out, int shift);
/// Shifts right without rounding, and saturates. A negative `shift` writes nothing.
void convert_s32_to_s16_rshift_sat(std::span<const int32_t> in, Samples out, int shift);

/// The start of the convolution of `x` and `h`; each sum has `rounding` added, is shifted and is cut to 16 bits.
void convolve_impulse_response_s16(ConstSamples x, ConstSamples h, Samples y, int shift, int rounding = 0);

/// The target, filtered backwards (G.729 equation 52), and scaled so that its largest value has 13 bits.
Subframe correlate_target_impulse_s16(SubframeView h, SubframeView target);

/// Entry [p][q] is the correlation of the responses to pulses at p and at q (G.729 equation 51).
using ImpulseMatrix = std::array<std::array<int32_t, kSubframeSize>, kSubframeSize>;

ImpulseMatrix fill_impulse_correlation_matrix(SubframeView h);
/// First scales `h` by a power of two, so that the entries nearly fill 32 bits.
ImpulseMatrix correlate_impulse_matrix_s16_s32(SubframeView h);

}  // namespace kvx::speech::g729

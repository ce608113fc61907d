// Sums over, and scaled arithmetic on, short 16-bit vectors. An output may be one of the inputs, and gives the length.
#pragma once

#include "primitives/speech/fixed_point.h"
#include "primitives/speech/frame.h"

namespace kvx::speech {

/// Exact, over the length of `x`.
inline int64_t dot_product(ConstSamples x, const int16_t* y) {
    int64_t sum = 0;
    for (size_t i = 0; i < x.size(); ++i) sum += x[i] * y[i];
    return sum;
}

/// The saturated energy of the samples, each shifted right first.
inline int32_t sum_squares_shift_s16(ConstSamples x, int shift = 0) {
    int64_t sum = 0;
    for (const int16_t sample : x) sum += (sample >> shift) * (sample >> shift);
    return saturate32(sum);
}

inline int32_t sum_magnitudes(ConstSamples x) {
    int64_t sum = 0;
    for (const int16_t sample : x) sum += abs16(sample);
    return saturate32(sum);
}

inline int16_t largest_magnitude(ConstSamples x) {
    int16_t largest = 0;
    for (const int16_t sample : x) largest = std::max(largest, abs16(sample));
    return largest;
}

/// x *= 2^shift for a shift of either sign, rounded down and without saturation.
inline void shift_samples(Samples x, int shift) {
    for (int16_t& sample : x) sample = wrap16(scale32(sample, shift));
}

inline void multiply_scaled_s16(ConstSamples a, ConstSamples b, Samples y, int shift) {
    for (size_t i = 0; i < y.size(); ++i) y[i] = saturate16(round_shift(a[i] * b[i], shift));
}

/// (a * b + rounding) >> shift, saturated; the sum wraps at 32 bits, and shifts beyond 31 act as 31. `y` may be `b`.
inline void multiply_scaled_round32_s16(ConstSamples a, ConstSamples b, Samples y, int shift, int32_t rounding) {
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = saturate16(wrap32(int64_t{a[i] * b[i]} + rounding) >> std::min(shift, 31));
}

/// The same with a 16-bit rounding term, except that a shift of 15 rounds by itself and wraps, so that -32768 squared
/// stays -32768.
inline void multiply_scaled_round16_s16(ConstSamples a, ConstSamples b, Samples y, int shift, int16_t rounding) {
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = shift == 15 ? wrap16(round_shift(a[i] * b[i], 15))
                           : saturate16((int64_t{a[i] * b[i]} + rounding) >> std::min(shift, 31));
}

inline void multiply_const_scaled_s16(ConstSamples x, int16_t factor, Samples y, int shift) {
    for (size_t i = 0; i < y.size(); ++i) y[i] = saturate16(round_shift(x[i] * factor, shift));
}

/// The weighted sum is rounded once.
inline void add_weighted_rounded_s16(ConstSamples a, int16_t gain_a, ConstSamples b, int16_t gain_b, Samples y,
                                     int shift) {
    for (size_t i = 0; i < y.size(); ++i) y[i] = saturate16(round_shift(int64_t{a[i]} * gain_a + b[i] * gain_b, shift));
}

/// Each term is rounded down.
inline void add_weighted_shifted_s16(ConstSamples a, int16_t gain_a, ConstSamples b, int16_t gain_b, Samples y,
                                     int shift) {
    for (size_t i = 0; i < y.size(); ++i) y[i] = saturate16(int64_t{a[i] * gain_a >> shift} + (b[i] * gain_b >> shift));
}

inline void average_halves_s16(ConstSamples a, ConstSamples b, Samples y) {
    for (size_t i = 0; i < y.size(); ++i) y[i] = wrap16((a[i] >> 1) + (b[i] >> 1));
}

/// y[i] is the rounded product of the Q15 taps with x[i], x[i + 1] and so on.
inline void filter_fir_q15_s16(ConstSamples taps, const int16_t* x, Samples y) {
    for (size_t i = 0; i < y.size(); ++i) y[i] = wrap16(round_shift(dot_product(taps, x + i), 15));
}

}  // namespace kvx::speech

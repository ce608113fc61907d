// Building blocks for long-term predictors of other designs than G.729's: five taps over subframes of 60 samples, lags
// in sixths of a sample, sweeps over many lags. Unless noted, sums wrap at 32 bits and results at their own width.
#pragma once

#include "primitives/speech/encoder/subframe.h"

namespace kvx::speech::g729 {

inline constexpr int kLongSubframeSize = 60;

/// Padded with zeros.
using ExcitationRow = std::array<int16_t, 64>;

/// Row k is the subframe from u[k] on, filtered by `h`, which is in Q15 and begins with a quarter.
std::array<ExcitationRow, 5> filter_excitation_rows5_s16(std::span<const int16_t, kLongSubframeSize> h,
                                                         const ExcitationRow& u);
/// The energies of consecutive blocks of equal size, one for each element of `out`.
void compute_block_energies_s16(ConstSamples blocks, std::span<int32_t> out);
/// The dot products of `vector` with consecutive rows of its size, saturated.
void correlate_rows_s16(ConstSamples vector, ConstSamples rows, std::span<int32_t> out);
/// The rounded upper halves, after the common shift that makes the largest value fill its word.
void normalize_s32_to_s16(std::span<const int32_t> in, Samples out);
void double_sat_s32_inplace(std::span<int32_t> values);

/// What becomes of twice a sum that doesn't fit.
enum class SumOverflow { kWrap, kSaturateResult, kSaturateEachStep };

/// out[lag] is twice the sum of x[i] * y[i + lag].
void cross_correlate_lags_s16(ConstSamples x, ConstSamples y, std::span<int32_t> out, SumOverflow overflow);
/// The autocorrelation at the lags step, 2 * step and so on, shifted left and rounded to its upper half.
void autocorrelate_step_lags_s16(ConstSamples x, int step, int shift, Samples out, SumOverflow overflow);

struct BestLag {
    int lag = 0;
    int32_t correlation = INT32_MIN;  ///< Doubled and saturated.

    bool operator==(const BestLag&) const = default;
};

/// The first lag at which `length` samples of `x` correlate best with those that lag later.
BestLag search_autocorrelation_max_s16(ConstSamples x, int first_lag, int last_lag, int length);
/// The energies of a window that moves on by one sample for each element of `out`.
void sliding_energy_s16(ConstSamples x, int length, std::span<int32_t> out);

/// A lag's squared correlation over its energy, as square / energy / 2^exponent with a ratio below 1.
struct LagTerms {
    int16_t square = 0;
    int16_t energy = 0;
    int16_t exponent = 31;

    bool operator==(const LagTerms&) const = default;
};

/// `energies` run in the opposite order to the lags. A lag that doesn't correlate positively has the default terms.
void normalize_pitch_lag_terms(std::span<const int32_t> energies, std::span<const int32_t> correlations,
                               std::span<LagTerms> out);

/// Fills the last `count` samples from those that lie `lag` and so many sixths (-5 to 5) earlier.
void interpolate_frac6_s16(Samples excitation, int lag, int sixths, int count);
/// out[i] = x[i + delay] + gain * x[i], for a gain in Q15; rounded and saturated.
void add_delayed_scaled_rounded_s16(int16_t gain, int delay, ConstSamples x, Samples out);
/// In place, x[i] += factor * x[i - 1] for a factor in Q15; saturated. `memory` carries the last sample over.
void filter_first_order_backward_s16(Samples x, int16_t factor, int16_t& memory);
/// An all-pole filter of order 10 that adds its Q13 terms, and gives each output's sum before rounding.
void filter_lpc_synthesis_acc32_s16(std::span<const int16_t, 11> a, ConstSamples x, std::span<int32_t> sums,
                                    std::span<int16_t, 10> memory);

}  // namespace kvx::speech::g729

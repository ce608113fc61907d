// Autocorrelations and their windows, from which linear prediction and the pitch search start.
#pragma once

#include <optional>

#include "primitives/speech/frame.h"

namespace kvx::speech {

inline constexpr int kAnalysisWindowSize = 240;

/// r[k] = 2 * (autocorrelation at lag k) * 2^shift, where the returned shift normalises r[0]; silence counts as an
/// energy of one half. Nothing is written when the energy needs more than 30 bits.
std::optional<int> compute_autocorrelation_s16(ConstSamples x, std::span<int32_t> r);

/// The same of 240 samples under the analysis window (G.729 3.2.1), scaled down as far as needed. Returns the exponent
/// e for which r * 2^e is four times the autocorrelation.
int compute_windowed_autocorrelation(ConstSamples speech, std::span<int32_t> r);

/// The normalised and rounded autocorrelation of a filter's coefficients. Returns the shift.
int compute_filter_autocorr_s16(ConstSamples a, Samples r);

struct ScaledSum {
    int32_t value;
    int shift;  ///< The true sum is about value * 2^shift.
};

/// a[0] b[0] + 2 (a[1] b[1] + ...): the energy that a filter leaves of a signal, from their autocorrelations.
ScaledSum dot_product_autocorr_autoscale_s16(ConstSamples a, ConstSamples b);

/// Widens the spectrum's peaks by 60 Hz. `r` holds lag 1 and at most eleven more.
void apply_lag_window_s32(std::span<int32_t> r);

using BackwardAutocorrelation = std::array<int32_t, kMaxLpcOrder + 1>;

/// The lag window of backward-adapted prediction (G.729 Annex E). The result is normalised.
BackwardAutocorrelation lag_window_order30(const BackwardAutocorrelation& r);

/// The autocorrelation under a window whose tail decays for ever (G.729 Annex E).
class HybridAutocorrelation {
public:
    static constexpr int kInputSize = 145;

    /// Called once a frame, with the newest samples.
    BackwardAutocorrelation compute(std::span<const int16_t, kInputSize> x);

private:
    BackwardAutocorrelation recursive_part_{};
};

struct CorrelationPeak {
    int32_t correlation;  ///< Doubled and saturated.
    int lag;
};

/// Where `x` is most like its past, which lies before it. The smallest of equally good lags. The sums wrap at 32 bits
/// and are compared as they wrap; only the largest is doubled and saturated. A range without lags examines `min_lag`.
CorrelationPeak search_max_correlation_lag_s16(ConstSamples x, int min_lag, int max_lag);

}  // namespace kvx::speech

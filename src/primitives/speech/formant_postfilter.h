// The stages of a postfilter that sharpen the formants of a subframe, and undo what that does to its tilt and level
// (G.729 4.2.2 to 4.2.4, and their simpler forms in Annex A).
#pragma once

#include "primitives/speech/frame.h"

namespace kvx::speech {

/// The postfilter is A(z / 0.55) / A(z / 0.7).
inline constexpr int16_t kPostfilterNumeratorGamma = 18022;
inline constexpr int16_t kPostfilterDenominatorGamma = 22938;

/// Divides a residual by the gain of the impulse response `h`, if that is above 1, and filters it through
/// 1 / denominator(z) in place.
void apply_short_term_postfilter_s16(ConstSamples denominator, ConstSamples h, Samples x, ConstSamples memory);

/// (1 + mu / z) / (1 - |mu|) in place, where mu follows from the reflection coefficient `k`. `memory` is the last
/// input.
void filter_tilt_compensation_s16(int16_t k, Samples x, int16_t& memory);
/// The same, with `k` taken from the postfilter's impulse response.
void compensate_tilt_by_reflection_s16(ConstSamples h, Samples x, int16_t& memory);
/// Annex A: a pre-emphasis of the residual.
void compensate_tilt_by_preemphasis_s16(const Lpc& numerator, const Lpc& denominator, Samples x, int16_t& memory);

/// Brings `out` to the level of `in` with a `gain` that moves smoothly: in Q14, by sums of magnitudes.
void control_gain_by_magnitude_s16(ConstSamples in, Samples out, int16_t& gain);
/// Annex A: in Q12, by energies.
void control_gain_by_energy_s16(ConstSamples in, Samples out, int16_t& gain);

}  // namespace kvx::speech

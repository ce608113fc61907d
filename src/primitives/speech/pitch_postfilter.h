// The stage of a postfilter that mixes the residual with itself one pitch period earlier, where the two are alike.
#pragma once

#include "primitives/speech/frame.h"

namespace kvx::speech {

/// How many samples before the residual subframe are read.
inline constexpr int kPitchPostfilterHistory = 152;

/// Searches within a sample of `lag` (18 to 143) to an eighth of a sample (G.729 4.2.1). `gamma` is at most 0.5, in
/// Q15. Returns the delay, rounded up, or 0 when `y` is a copy of `x`.
int apply_long_term_postfilter_s16(int16_t gamma, int lag, ConstSamples x, Subframe& y);

/// Annex A: searches the whole samples within three of `lag` (18 to 145).
Subframe apply_pitch_postfilter_s16(int lag, ConstSamples x);

}  // namespace kvx::speech

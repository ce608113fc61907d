// The excitation of comfort noise (G.729 Annex B.4.4): Gaussian noise, the past at a random lag, and four random pulses
// whose size makes up the wanted energy.
#pragma once

#include "primitives/speech/frame.h"

namespace kvx::speech {

inline constexpr int16_t kInitialNoiseSeed = 11111;

/// Fills `frame`, which has the past excitation before it. The gain is in Q3.
void generate_comfort_excitation(int16_t gain, Samples frame, int16_t& seed);

}  // namespace kvx::speech

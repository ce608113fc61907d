// The excitation of comfort noise (G.729 Annex B.4.4): Gaussian noise, the past at a random lag, and four random pulses
// whose size makes up the wanted energy.
#pragma once

#include "primitives/speech/fixed_point.h"
#include "primitives/speech/frame.h"

namespace kvx::speech {

inline constexpr int16_t kInitialNoiseSeed = 11111;

/// Each frame moves the gain an eighth of the way to the one described.
inline int16_t smoothed_noise_gain(int16_t gain, int16_t described) {
    constexpr int kSevenEighths = 28672;
    return wrap16(multiply_q15(gain, kSevenEighths) + round_shift(described, 3));
}

/// Fills `frame`, which has the past excitation before it. The gain is in Q3.
void generate_comfort_excitation(int16_t gain, Samples frame, int16_t& seed);

}  // namespace kvx::speech

// The parts of a subframe's excitation: its own past, noise, and the shaping of the fixed codebook's pulses.
#pragma once

#include "primitives/speech/frame.h"
#include "primitives/speech/gains.h"

namespace kvx::speech {

/// How far back the interpolation of the longest lag reaches.
inline constexpr int kExcitationHistory = 154;
/// How many samples on each side of the delayed position the interpolation of a fractional lag takes in.
inline constexpr int kInterpolationReach = 10;
using Excitation = SignalHistory<kExcitationHistory, kFrameSize>;

/// integer + thirds / 3 samples
struct PitchLag {
    int integer = 0;
    int thirds = 0;  ///< -1, 0 or 1.

    bool operator==(const PitchLag&) const = default;
};

/// Fills a subframe with the signal before it, delayed (G.729 3.7.1). False, and nothing is written, for a lag outside
/// 18 to 144.
bool interpolate_adaptive_codebook_s16(PitchLag lag, Samples subframe);

/// x[n] += gain * x[n - delay] for rising n, with the gain in Q15. It reads outside `x`.
void accumulate_delayed_scaled_s16(int16_t gain, int delay, Samples x);

/// Advances the seed, which is the drawn value too.
int16_t draw_random(int16_t& seed);
void generate_gaussian_noise_s16(int16_t& seed, Samples noise);

/// Smears the few pulses of a low-rate codebook over the subframe, the more the less voiced it is (G.729 Annex D).
class PhaseDispersion {
public:
    /// `code` is the fixed codebook's vector in Q13, which is part of `excitation`. It is dispersed too.
    Subframe disperse(ConstSamples excitation, Gains gains, Subframe& code);
    /// For a subframe that is not dispersed.
    void update(Gains gains);

private:
    enum Strength { kStrong, kMedium, kNone };

    int choose_strength(Gains gains);

    std::array<int16_t, 6> pitch_gains_{};
    int strength_ = kStrong;
    int16_t code_gain_ = 0;
    int onset_ = 0;  ///< Subframes for which an onset still counts.
};

}  // namespace kvx::speech

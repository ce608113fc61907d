// The searches for the delay and the gain of the adaptive codebook (G.729 3.4 and 3.7).
#pragma once

#include "primitives/speech/encoder/subframe.h"
#include "primitives/speech/excitation.h"

namespace kvx::speech::g729 {

inline constexpr int kShortestLag = 20;

/// A frame of weighted speech behind the samples that its longest lag reaches.
using WeightedSpeech = std::span<const int16_t, kMaxPitchLag + kFrameSize>;

int search_open_loop_pitch_s16(WeightedSpeech speech);
/// On every second sample (A.3.4).
int search_open_loop_pitch_fast_s16(WeightedSpeech speech);

/// The whole lags that a closed-loop search tries.
struct LagRange {
    int first;
    int last;
    bool is_first_subframe;

    /// Around the open-loop lag in the first subframe, and around that subframe's lag in the second.
    static LagRange around(int lag, bool is_first_subframe);
};

/// `excitation` is the subframe, with its past before it. It holds the LPC residual before a search, and the
/// adaptive-codebook vector of the result after it.
PitchLag search_closed_loop_pitch_s16(LagRange range, SubframeView target, SubframeView h, Samples excitation);
/// For Annex D, whose second subframe has fractions only in the middle of its range.
PitchLag search_closed_loop_pitch_lag_s16(LagRange range, SubframeView target, SubframeView h, Samples excitation);
/// Without normalising by the energy (A.3.7).
PitchLag search_closed_loop_pitch_reduced_s16(LagRange range, SubframeView target, SubframeView h, Samples excitation);

/// Stands for mantissa / 2^exponent.
struct Scaled {
    int16_t mantissa;
    int exponent;

    static Scaled of(int32_t value, int extra_exponent = 0);
    bool operator==(const Scaled&) const = default;
};

struct PitchGain {
    int16_t gain;  ///< Q14, from 0 to 1.2.
    Scaled energy;
    Scaled correlation;
};

/// The factor that brings the filtered adaptive-codebook vector closest to the target (equation 43).
PitchGain compute_pitch_gain_s16(SubframeView target, SubframeView filtered);

/// A vector of the adaptive codebook as the weighted synthesis filter turns it out, and its gain.
struct FilteredPitch {
    Subframe filtered;
    int16_t gain;
};

/// Through the impulse response `h` of that filter, in Q12.
FilteredPitch compute_pitch_gain_convolved_s16(SubframeView target, SubframeView h, SubframeView v);
/// Through the all-pole filter `a` of order 10 from rest, its outputs wrapping, as the cheaper searches of Annex A do.
FilteredPitch compute_pitch_gain_synthesized_s16(SubframeView target, ConstSamples a, SubframeView v);

/// x - gain * y, for a gain in Q14.
Subframe update_target_s16(int16_t gain, SubframeView y, SubframeView x);

}  // namespace kvx::speech::g729

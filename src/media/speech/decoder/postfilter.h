// The postfilters of G.729, which mask noise by deepening the valleys between formants and between pitch harmonics.
// Each takes a subframe of synthesised speech that has its past before it.
#pragma once

#include "primitives/speech/filters.h"
#include "primitives/speech/formant_postfilter.h"
#include "primitives/speech/pitch_postfilter.h"

namespace kvx::speech {

/// Annex A, for noise: it has no pitch stage.
class NoisePostfilter {
public:
    void filter(const Lpc& a, ConstSamples speech, Samples out);

private:
    int16_t tilt_memory_ = 0;
    SynthesisMemory synthesis_;
    int16_t gain_ = kOneQ12;
};

/// Clause 4.2, for prediction of order 10 or 30.
class SpeechPostfilter {
public:
    /// The weights are in Q15.
    struct Settings {
        int16_t gamma_numerator = kPostfilterNumeratorGamma;
        int16_t gamma_denominator = kPostfilterDenominatorGamma;
        int16_t gamma_pitch = 16384;
        int impulse_length = 20;  ///< At most 32.

        /// Annex E, once a frame: the postfilter fades out while backward prediction dominates, as in music.
        void adapt(bool backward_dominates);
    };

    /// A `lag` of 0 skips the pitch stage. Returns whether that stage found the subframe voiced.
    bool filter(ConstSamples a, int lag, ConstSamples speech, Samples out, const Settings& settings);

private:
    SignalHistory<kPitchPostfilterHistory, kSubframeSize> residual_;
    SynthesisMemory synthesis_;
    int16_t tilt_memory_ = 0;
    int16_t gain_ = 16384;
};

}  // namespace kvx::speech

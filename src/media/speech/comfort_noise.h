// Fills the pauses of a discontinuous transmission with noise like that which was last described (G.729 Annex B.4.4).
#pragma once

#include "media/speech/comfort_excitation.h"
#include "media/speech/postfilter.h"
#include "media/speech/silence_descriptor.h"
#include "primitives/speech/excitation.h"

namespace kvx::speech {

class ComfortNoise {
public:
    /// The level jumps to that described at the start of a pause, and glides there within one.
    void describe(const SilenceDescriptor& descriptor, bool starts_pause);
    void generate(Samples frame, bool postfilter);

private:
    LsfPredictorMemory lsf_memory_ = kInitialLsfMemory;
    Lsp described_lsp_ = {31441, 27566, 21458, 13612, 4663, -4663, -13612, -21458, -27566, -31441};
    Lsp previous_lsp_ = kInitialLsp;
    int16_t described_gain_ = 0;
    int16_t gain_ = 0;
    bool gain_jumps_ = true;

    int16_t seed_ = kInitialNoiseSeed;
    Excitation excitation_;
    SynthesisMemory synthesis_filter_;
    SignalHistory<kLpcOrder, kFrameSize> synthesis_;
    NoisePostfilter postfilter_;
    Biquad high_pass_{kOutputHighPass};
};

}  // namespace kvx::speech

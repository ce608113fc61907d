// Fills the pauses of a discontinuous transmission with noise like that which was last described (G.729 Annex B.4.4).
#pragma once

#include "media/speech/comfort_excitation.h"
#include "media/speech/decoder/postfilter.h"
#include "media/speech/silence_descriptor.h"
#include "primitives/speech/excitation.h"

namespace kvx::speech {

/// The spectrum and the excitation of the noise that was last described.
class NoiseSource {
public:
    /// The level jumps to that described at the start of a pause, and glides there within one.
    void describe(const SilenceDescriptor& descriptor, bool starts_pause, LsfPredictorMemory& lsf_memory);
    /// `frame` has the past excitation before it.
    void excite(Samples frame);
    const Lsp& lsp() const { return lsp_; }
    /// Speech restarts the noise, in the encoder as in the decoder.
    void restart() { seed_ = kInitialNoiseSeed; }

private:
    Lsp lsp_ = {31441, 27566, 21458, 13612, 4663, -4663, -13612, -21458, -27566, -31441};
    int16_t described_gain_ = 0;
    int16_t gain_ = 0;
    bool gain_jumps_ = true;
    int16_t seed_ = kInitialNoiseSeed;
};

/// For a codec that has no synthesis filter of its own.
class ComfortNoise {
public:
    void describe(const SilenceDescriptor& descriptor, bool starts_pause) {
        source_.describe(descriptor, starts_pause, lsf_memory_);
    }
    void generate(Samples frame, bool postfilter);

private:
    NoiseSource source_;
    LsfPredictorMemory lsf_memory_ = kInitialLsfMemory;
    Lsp previous_lsp_ = kInitialLsp;
    Excitation excitation_;
    SynthesisMemory synthesis_filter_;
    SignalHistory<kLpcOrder, kFrameSize> synthesis_;
    NoisePostfilter postfilter_;
    Biquad high_pass_{kOutputHighPass};
};

}  // namespace kvx::speech

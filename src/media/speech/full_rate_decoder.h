// The decoder of ITU-T G.729 at 8 kbit/s (clause 4), with the pauses of Annex B.
#pragma once

#include "media/speech/comfort_noise.h"
#include "media/speech/speech_codec.h"
#include "primitives/bitstream/bit_reader.h"

namespace kvx::speech {

class FullRateDecoder {
public:
    static constexpr size_t kFrameBytes = 10;

    /// Gives 80 samples. A frame with too few bytes for its type counts as lost.
    void decode(SpeechFrameType type, std::span<const uint8_t> bytes, Samples frame, bool postfilter);

private:
    /// Each fills a subframe of the excitation.
    void decode_subframe(BitReader& bits, int index);
    void conceal_subframe(int index);
    void mix_excitation(int index, PitchLag lag, unsigned positions, unsigned signs,
                        std::optional<GainIndices> gain_indices);

    LsfPredictorMemory lsf_memory_ = kInitialLsfMemory;
    unsigned lsf_predictor_ = 0;
    Lsf lsf_ = kEvenlySpacedLsf;
    Lsp previous_lsp_ = kInitialLsp;

    int lag_ = 60;  ///< That of the last subframe, in whole samples.
    Gains gains_;
    GainHistory gain_history_ = kInitialGainHistory;
    int16_t concealment_seed_ = 21845;
    bool voiced_ = true;
    bool in_pause_ = false;
    NoiseSource noise_;

    Excitation excitation_;
    SynthesisMemory synthesis_filter_;
    SignalHistory<kLpcOrder, kFrameSize> synthesis_;
    SpeechPostfilter postfilter_;
    Biquad high_pass_{kOutputHighPass};
};

}  // namespace kvx::speech

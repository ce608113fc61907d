// The decoder of the ITU-T G.729 family: 8 kbit/s (clause 4, also for the frames of Annex A), 6.4 kbit/s (Annex D) and
// 11.8 kbit/s with forward or backward-adaptive prediction (Annex E), with the pauses of Annex B. The rate may change
// from frame to frame.
#pragma once

#include "media/speech/backward_filter.h"
#include "media/speech/decoder/comfort_noise.h"
#include "media/speech/decoder/pitch_tracker.h"
#include "media/speech/speech_codec.h"
#include "primitives/bitstream/bit_reader.h"

namespace kvx::speech {

class SpeechDecoder {
public:
    /// Of a speech frame of that type; 0 for other types.
    static size_t frame_bytes(SpeechFrameType type);

    /// Gives 80 samples. A frame with too few bytes for its type counts as lost.
    void decode(SpeechFrameType type, std::span<const uint8_t> bytes, Samples frame, bool postfilter);

    /// The synthesis before the postfilter, at half the level of the output: that of an encoder's own decoding.
    ConstSamples synthesis() { return synthesis_.block(); }

private:
    /// The prediction filters of a frame's subframes, of order 10 or 30.
    struct FrameFilters {
        std::array<BackwardFilter::Filter, 2> a{};
        size_t size = kLpcOrder + 1;

        ConstSamples operator[](int index) const { return ConstSamples(a[index]).first(size); }
    };

    FrameFilters decode_spectrum(BitReader& bits, bool received, bool backward);
    /// Each fills a subframe of the excitation, and returns its fixed codebook's vector.
    Subframe decode_subframe(BitReader& bits, int index, bool backward);
    Subframe conceal_subframe(int index);
    Subframe mix_excitation(int index, PitchLag lag, Subframe code, std::optional<GainIndices> gain_indices);
    void synthesize(int index, ConstSamples a, Subframe& code);
    void postfilter(const FrameFilters& filters, bool backward, Samples frame);

    SpeechFrameType rate_ = SpeechFrameType::kActive;          ///< Of the last speech frame.
    SpeechFrameType class_ = SpeechFrameType::kUntransmitted;  ///< Of the frame being output, for the postfilter.

    LsfPredictorMemory lsf_memory_ = kInitialLsfMemory;
    unsigned lsf_predictor_ = 0;
    Lsf lsf_ = kEvenlySpacedLsf;
    Lsp previous_lsp_ = kInitialLsp;
    BackwardFilter backward_;

    int lag_ = 60;  ///< That of the last subframe, in whole samples.
    int postfilter_lag_ = 0;
    PitchTracker tracker_;
    Gains gains_;
    Gains used_gains_;
    GainHistory gain_history_ = kInitialGainHistory;
    int16_t concealment_seed_ = 21845;
    bool voiced_ = true;
    bool in_pause_ = false;
    NoiseSource noise_;
    PhaseDispersion dispersion_;

    Excitation excitation_;
    SynthesisMemory synthesis_filter_;
    SignalHistory<HybridAutocorrelation::kInputSize - kFrameSize, kFrameSize> synthesis_;

    // The postfilter fades while backward prediction has the upper hand, as in music (E.4.2).
    LpcModeCounts mode_counts_;
    bool backward_dominates_ = false;
    SpeechPostfilter::Settings settings_;
    SpeechPostfilter postfilter_;
    Biquad high_pass_{kOutputHighPass};
};

}  // namespace kvx::speech

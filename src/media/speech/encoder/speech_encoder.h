// A speech encoder of the ITU-T G.729 family: 8 kbit/s with the full or the reduced search (Annex A), 6.4 kbit/s
// (Annex D) and 11.8 kbit/s (Annex E), with or without silence compression (Annex B).
#pragma once

#include <optional>

#include "media/speech/comfort_excitation.h"
#include "media/speech/encoder/backward_prediction.h"
#include "media/speech/encoder/discontinuous_transmission.h"
#include "media/speech/encoder/excitation_coder.h"
#include "media/speech/encoder/music_detector.h"
#include "media/speech/encoder/weighting.h"

namespace kvx::speech::g729 {

enum class FrameType { kUntransmitted = 0, kSid = 1, k6400 = 2, k8000 = 3, k11800 = 4 };

struct PackedFrame {
    FrameType type;
    std::vector<uint8_t> bytes;  ///< 0, 2, 8, 10 or 15 of them.
};

class SpeechEncoder {
public:
    /// Without a `mode`, each frame has the rate that is asked for.
    explicit SpeechEncoder(std::optional<Rate> mode, bool dtx = false) : mode_(mode), dtx_(dtx) {}

    /// Takes 10 ms at 8 kHz, and codes the 10 ms that end a subframe earlier. The reduced rate can be asked of any
    /// encoder; one that was made for it refuses the others, and every encoder refuses a value that is no rate.
    std::optional<PackedFrame> encode_frame(std::span<const int16_t, kFrameSize> input, Rate rate);

    /// What a decoder makes of the last frame before its postfilter, at half the level of the input.
    ConstSamples synthesis() { return synthesis_.block(); }

private:
    using FrameFilters = std::array<SubframeFilters, 2>;

    void take_input(ConstSamples input);
    FrameSpectrum analyse();
    bool is_voice(const FrameSpectrum& spectrum);

    void encode_speech(BitWriter& bits);
    std::array<Lpc, 2> quantized_filters(const LsfIndices& indices, bool is_sent);
    FrameFilters choose_filters(BitWriter& bits);
    FrameFilters forward_filters(const std::array<Lpc, 2>& quantized);
    FrameFilters backward_filters() const;
    void weight_speech(const FrameFilters& filters);
    void encode_subframe(int index, const SubframeFilters& filters, int open_loop_lag, BitWriter& bits);
    /// Runs the subframe's excitation through the decoder's filter, and keeps the error.
    void synthesize(int index, ConstSamples a);

    PackedFrame encode_noise();
    void update_noise_frame_memories(int index, const SubframeFilters& filters);

    bool is_reduced() const { return rate_ == Rate::k8000Reduced; }
    Samples speech() { return speech_.all().subspan(kAnalysisWindowSize - kFrameSize - kSubframeSize, kFrameSize); }
    std::array<Lsp, 2> subframe_spectra(const Lsp& previous, const Lsp& current) const;

    std::optional<Rate> mode_;
    bool dtx_;
    Rate rate_ = Rate::k8000;  ///< Of the present frame.

    // The spectrum.
    Biquad high_pass_{kInputHighPass};
    SignalHistory<kAnalysisWindowSize - kFrameSize, kFrameSize> speech_;
    StableLpc lpc_;
    std::array<int16_t, kLpcOrder> reflections_{};
    Lsp lsp_ = kInitialLsp, previous_lsp_ = kInitialLsp, sent_lsp_ = kInitialLsp;
    BackwardPrediction backward_;
    AdaptiveWeighting weighting_;

    // The excitation, and the memories of the filters that judge it.
    SignalHistory<kMaxPitchLag, kFrameSize> weighted_speech_;
    Excitation excitation_;
    SignalHistory<HybridAutocorrelation::kInputSize - kFrameSize, kFrameSize> synthesis_;
    SynthesisMemory synthesis_memory_;
    SignalHistory<kMaxLpcOrder, kSubframeSize> error_;
    Subframe weighted_error_{};
    ExcitationCoder coder_;

    // Silence compression.
    VoiceActivityDetector detector_;
    MusicDetector music_;
    DiscontinuousTransmission transmission_;
    bool follows_speech_ = true;
    int16_t described_gain_ = 0, noise_gain_ = 0;
    int16_t seed_ = kInitialNoiseSeed;
};

}  // namespace kvx::speech::g729

// Encodes one channel element frame after frame: analysis, stereo decision, bit budget and quantisation.
#pragma once

#include <vector>

#include "media/audio/aac/encoder/bit_reservoir.h"
#include "media/audio/aac/encoder/channel_analyzer.h"
#include "media/audio/aac/encoder/coding_tools.h"
#include "media/audio/aac/encoder/long_term_predictor.h"
#include "media/audio/aac/encoder/rate_loop.h"

namespace kvx::aac {

class ElementEncoder {
public:
    ElementEncoder(ElementId id, int tag, int average_bits, const BitrateSetup& setup, CodingTools tools);

    /// The room for the next samples of a channel, to be filled before each encode().
    Frame& next_frame(int channel) { return channels_[channel].analyzer.next_frame(); }

    /// Codes a frame and charges its bits to the reservoir. The result holds until the next call.
    /// `extension_bits` are those of a fill element that goes with it, and are paid from its share.
    const ElementCoding& encode(int extension_bits);

    /// Charges bits spent beside the element, as those that align the block, to its reservoir.
    void charge_alignment(int bits) { reservoir_.charge(bits); }

private:
    struct Channel {
        ChannelAnalyzer analyzer;
        RateLoop rate_loop{};
        // Running means that turn a bit budget into a perceptual entropy.
        float margin_per_bit = 0.35f;
        float overhead_bits = 100;
        bool silenced = false;  ///< No gain fitted the channel's bits in the frame coded last.
    };

    void analyze();
    void update_predictors();
    int budget();
    void quantize_evenly(int budget, int channel_limit);
    void quantize_perceptually(int budget, int available, int channel_limit);
    void adapt_thresholds_to(int budget);
    void code_silenced_channels_as_silence();

    /// Shapes the noise of a channel and quantises it. Returns its noise margin.
    float quantize_shaped(size_t index, int target_bits);

    CodingTools tools_;
    std::vector<Channel> channels_;
    std::vector<LongTermPredictor> predictors_;  ///< for each channel, or none
    BitReservoir reservoir_;
    float entropy_per_margin_ = 1;
    ElementCoding coding_;
};

}  // namespace kvx::aac

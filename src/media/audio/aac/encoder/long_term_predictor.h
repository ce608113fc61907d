// The encoder's side of long-term prediction for one channel. It decodes each frame that it has coded, so as to
// predict from the very samples that a decoder has.
#pragma once

#include "media/audio/aac/encoder/channel_analyzer.h"

namespace kvx::aac {

class LongTermPredictor {
public:
    /// Where it pays, replaces bands of `coding` by their prediction error. `margin_per_bit` turns a gain into bits.
    void predict(const ChannelAnalyzer& analyzer, float margin_per_bit, AacChannelCoding& coding);

    /// Takes the frame's decoded prediction error into the history.
    void aac_ltp_reconstruct(const AacChannelCoding& coding, Frame& spectrum);

private:
    /// The lag and gain with which the history best matches the two frames to be transformed.
    std::optional<LtpData> aac_ltp_search(const Frame& first, const Frame& second) const;

    LtpHistory history_;
    Frame overlap_{};
    Frame estimate_{};
    WindowChoice window_{};
};

/// The spectra that a decoder makes of an element's quantised lines, window after window and as left and right.
std::array<Frame, 2> decoded_spectra(const ElementCoding& element);

}  // namespace kvx::aac

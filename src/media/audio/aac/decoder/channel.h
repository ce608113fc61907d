// One coded channel on its way from the bit stream to samples, with what it carries from frame to frame.
#pragma once

#include <memory>

#include "media/audio/aac/decoder/channel_stream.h"
#include "media/audio/aac/filter_bank.h"
#include "media/audio/aac/ssr/band_synthesis.h"
#include "primitives/audio/spectral_predictor.h"

namespace kvx::aac {

class Channel {
public:
    IndividualChannelStream stream;
    alignas(32) Frame spectrum{};
    alignas(32) Frame samples{};
    const float* extended = nullptr;        ///< what SBR has made of `samples`, in a stream that uses it
    const float* extended_right = nullptr;  ///< the second channel of parametric stereo

    /// Adds to `spectrum` what the object type predicts from earlier frames.
    void predict(const CoreFormat& format);

    /// Runs the filter bank from `spectrum` to `samples`.
    void synthesize();

private:
    WindowChoice window() const { return {stream.ics.window_sequence, stream.ics.window_shape, previous_shape_}; }
    void apply_main_prediction(const ScalefactorBands& bands);
    void apply_long_term_prediction();

    alignas(32) Frame overlap_{};
    WindowShape previous_shape_ = WindowShape::kSine;

    // Only the object type that needs one of these makes it.
    std::unique_ptr<SpectralPredictor> predictor_;
    std::unique_ptr<LtpHistory> ltp_history_;
    std::unique_ptr<ssr::BandSynthesis> band_synthesis_;
};

}  // namespace kvx::aac

/*
 * Takes a channel from its dequantised spectrum to samples. predict() adds the prediction of the
 * object type, then synthesize() runs the filter bank and stores the state that the next frame's
 * prediction and windowing start from. The two must therefore run in this order, once per frame.
 */
#include "media/audio/aac/decoder/channel.h"

namespace kvx::aac {

void Channel::predict(const CoreFormat& format) {
    if (format.object_type == AudioObjectType::kMain) apply_main_prediction(format.bands);
    if (format.object_type == AudioObjectType::kLongTermPrediction) apply_long_term_prediction();
}

void Channel::apply_main_prediction(const ScalefactorBands& bands) {
    if (!predictor_) predictor_ = std::make_unique<SpectralPredictor>(kFrameLength);
    if (stream.ics.eight_short()) return predictor_->reset();

    // n bands are bounded by n + 1 offsets.
    predictor_->predict(spectrum, bands.swb_offset_long.first(bands.pred_sfb_max + 1),
                        stream.prediction.prediction_used);
    const int group = stream.prediction.predictor_reset_group_number;
    // Groups are coded from 1; a value outside the range resets none.
    if (group >= 1 && group <= kPredictorResetGroups) predictor_->reset(group - 1, kPredictorResetGroups);
}

void Channel::apply_long_term_prediction() {
    // Made even if this frame has no prediction data, since synthesize() fills the history only
    // once it exists.
    if (!ltp_history_) ltp_history_ = std::make_unique<LtpHistory>();
    const std::optional<LtpData>& ltp = stream.prediction.ltp;
    if (!ltp) return;

    alignas(32) Frame estimate;
    ltp_history_->estimate(*ltp, window(), estimate);
    stream.tns.apply_analysis(estimate);
    ltp->add_estimate(stream.ics, estimate, spectrum);
}

void Channel::synthesize() {
    if (stream.gain_control) {
        if (!band_synthesis_) band_synthesis_ = std::make_unique<ssr::BandSynthesis>();
        band_synthesis_->aac_ssr_filter_bank(spectrum, window(), *stream.gain_control, samples);
    } else {
        AACFilterBank::shared().inverse(spectrum, window(), overlap_, samples);
    }
    // Set after the filter bank, which needs the previous frame's shape through window().
    previous_shape_ = stream.ics.window_shape;
    if (ltp_history_) ltp_history_->update(samples, overlap_);
}

}  // namespace kvx::aac

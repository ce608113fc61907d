/*
 * Cleans up each frame, fits a linear predictor to it and lets the voice detector decide; a noise
 * frame then asks the transmission stage for a descriptor, which it may withhold. Frames must come
 * in order, since the speech history and the decisions carry over.
 */
#include "media/speech/encoder/speech_analysis.h"

#include "primitives/speech/levinson.h"
#include "primitives/speech/line_spectrum.h"

namespace kvx::speech {

SpeechFrameType SpeechAnalysis::analyse(ConstSamples frame, SilenceDescriptor& descriptor) {
    speech_.advance();
    std::ranges::copy(frame, speech_.block().begin());
    high_pass_.filter(speech_.block());

    FrameSpectrum spectrum;
    spectrum.exponent = compute_windowed_autocorrelation(speech_.all(), spectrum.r);
    // update_history takes the autocorrelation without the lag window, so it is copied before the
    // window is applied.
    const auto plain_r = spectrum.r;
    apply_lag_window_s32(std::span(spectrum.r).subspan(1));
    compute_lpc_levinson_s32(spectrum.r, filter_.a, filter_.reflections);
    spectrum.lsf = convert_lsp_to_lsf_s16(convert_lpc_to_lsp_coarse_s16(filter_.a, kInitialLsp));
    spectrum.second_reflection = filter_.reflections[1];

    // Read before decide(), which replaces it with this frame's decision.
    const bool follows_speech = detector_.last_decision();
    const bool voice = detector_.decide(speech_.all(), spectrum);
    transmission_.update_history(plain_r, spectrum.exponent, voice);
    if (voice) return SpeechFrameType::kActive;

    const std::optional<SilenceDescriptor> update = transmission_.noise_frame(follows_speech, filter_);
    if (!update) return SpeechFrameType::kUntransmitted;
    descriptor = *update;
    return SpeechFrameType::kSid;
}

}  // namespace kvx::speech

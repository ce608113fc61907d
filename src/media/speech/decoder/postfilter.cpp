/*
 * Passes synthesised speech through two weighted copies of its prediction filter: the numerator
 * turns it into a residual, and the denominator turns that back into speech, with tilt and gain
 * corrected on the way. Filter, tilt and gain memories carry over between calls, so one object
 * must get the subframes of one signal in order.
 */
#include "media/speech/decoder/postfilter.h"

#include "primitives/speech/fixed_point.h"

namespace kvx::speech {
namespace {

constexpr int kLongestImpulse = 32;

}  // namespace

void NoisePostfilter::filter(const Lpc& a, ConstSamples speech, Samples out) {
    Lpc numerator, denominator;
    weight_lpc_coefficients_s16(a, kPostfilterNumeratorGamma, numerator);
    weight_lpc_coefficients_s16(a, kPostfilterDenominatorGamma, denominator);
    filter_lpc_residual_s16(numerator, speech, out);
    compensate_tilt_by_preemphasis_s16(numerator, denominator, out, tilt_memory_);
    synthesis_.synthesize(denominator, out, out);
    control_gain_by_energy_s16(speech, out, gain_);
}

void SpeechPostfilter::Settings::adapt(bool backward_dominates) {
    // From 21300, steps of 1065 reach 0 in 20 calls. The default gamma_pitch of 16384 lies above
    // its limit, so the first upward move takes it straight to 8192.
    const auto move = [backward_dominates](int16_t& gamma, int step, int limit) {
        gamma = wrap16(backward_dominates ? std::max(gamma - step, 0) : std::min(gamma + step, limit));
    };
    move(gamma_pitch, 410, 8192);
    move(gamma_denominator, 1147, kPostfilterDenominatorGamma);
    move(gamma_numerator, 1065, 21300);
    impulse_length = kLongestImpulse;
}

bool SpeechPostfilter::filter(ConstSamples a, int lag, ConstSamples speech, Samples out, const Settings& settings) {
    std::array<int16_t, kMaxLpcOrder + 1> numerator_room, denominator_room;
    const Samples numerator(numerator_room.data(), a.size()), denominator(denominator_room.data(), a.size());
    weight_lpc_coefficients_s16(a, settings.gamma_numerator, numerator);
    weight_lpc_coefficients_s16(a, settings.gamma_denominator, denominator);

    residual_.advance();
    filter_lpc_residual_s16(numerator, speech, residual_.block());
    Subframe x;
    // This copy is what the short-term filter gets if the pitch stage is skipped.
    std::ranges::copy(residual_.block(), x.begin());
    const bool voiced = lag >= kMinPitchLag && lag <= kMaxPitchLag &&
                        apply_long_term_postfilter_s16(settings.gamma_pitch, lag, residual_.block(), x) != 0;

    std::array<int16_t, kLongestImpulse> impulse_room;
    const Samples h = Samples(impulse_room).first(settings.impulse_length);
    compute_impulse_response(numerator, denominator, h);
    apply_short_term_postfilter_s16(denominator, h, x, synthesis_.past());
    // Remembered before tilt and gain change x, because the recursion needs the filter's own
    // output.
    synthesis_.remember(x);
    compensate_tilt_by_reflection_s16(h, x, tilt_memory_);
    control_gain_by_magnitude_s16(speech, x, gain_);
    std::ranges::copy(x, out.begin());
    return voiced;
}

}  // namespace kvx::speech

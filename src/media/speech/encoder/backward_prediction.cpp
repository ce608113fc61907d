/*
 * Measures how well the forward filters and the filters derived from past synthesis predict the
 * present speech, and picks the backward ones if they do nearly as well or a long stationary
 * stretch should go on. stationarity_ ties the frames together: it widens the tolerance for
 * backward prediction and is then adjusted by the outcome. Each frame must finish with one of the
 * two end functions.
 */
#include "media/speech/encoder/backward_prediction.h"

#include "primitives/speech/filters.h"

namespace kvx::speech::g729 {
namespace {

/// Below this the signal doesn't count as stationary, and the backward filter isn't chosen.
constexpr int kStationary = 13000;
constexpr int kFullyStationary = 32000;

/// How much quieter the residual is than the speech, in the scale of `energy_log10`.
int prediction_gain(ConstSamples speech, ConstSamples first, ConstSamples second) {
    std::array<int16_t, kFrameSize> residual;
    filter_lpc_residual_s16(first, speech, subframe_of(residual, 0));
    filter_lpc_residual_s16(second, speech.subspan(kSubframeSize), subframe_of(residual, 1));
    return energy_log10(speech) - energy_log10(residual);
}

}  // namespace

bool BackwardPrediction::select_lpc_mode(std::span<const int16_t, HybridAutocorrelation::kInputSize> past_synthesis,
                                         ConstSamples speech, const std::array<Lpc, 2>& forward,
                                         int64_t spectral_change) {
    constexpr int kQuiet = 8191, kSmallChange = 32212255;
    const Filter fresh = filter_.update(past_synthesis);

    const int forward_gain = prediction_gain(speech, forward[0], forward[1]);
    const int fresh_gain = prediction_gain(speech, fresh, fresh);
    // The lower gain counts, so both the fresh filter and the pair that would be used must predict
    // well.
    const int gain = std::min(fresh_gain, prediction_gain(speech, filter(0), filter(1)));
    // The allowed shortfall grows with stationarity: 101 * 3 + 205 = 508 at 13000, and 250 * 3 +
    // 205 = 955 at 32000.
    const bool competes = stationarity_ >= kStationary && gain > forward_gain - ((stationarity_ >> 7) * 3 + 205);
    const bool stays = was_backward() && stationarity_ >= kFullyStationary && spectral_change < kSmallChange;
    const bool is_audible = energy_log10(speech) > kQuiet;
    const bool backward = is_audible && gain > 0 && (competes || stays);

    if (is_audible) {
        is_dominant_ = counts_.update_lpc_mode_counts(backward);
        update_stationarity(backward, forward_gain, fresh_gain);
    } else {
        stationarity_ = std::min(stationarity_, kStationary);
    }
    if (!backward) filter_.restart();
    return backward;
}

void BackwardPrediction::update_stationarity(bool backward, int forward_gain, int backward_gain) {
    constexpr int kLongRun = 20;
    if (backward) {
        backward_run_ = std::min(backward_run_ + 1, kLongRun + 1);
        // The 20th backward frame in a row earns 2500 and each later one 500. The run stops
        // counting at 21, which is enough to tell these apart.
        stationarity_ += backward_run_ == kLongRun ? 2500 : backward_run_ > kLongRun ? 500 : 0;
    } else if (was_backward()) {
        // Breaking off early costs more: a run of 5 loses 250 * 15 = 3750, a run of 20 or more
        // nothing.
        stationarity_ -= 250 * std::max(kLongRun - backward_run_, 0);
        backward_run_ = 0;
    }

    struct Step {
        int margin, change;
    };
    const auto change_for = [](int advantage, std::initializer_list<Step> steps) {
        // The first margin exceeded wins, so steps must be listed from largest to smallest. An
        // advantage of 700 passes over 819 and takes 614's change.
        const auto step = std::ranges::find_if(steps, [&](const Step& each) { return advantage > each.margin; });
        return step == steps.end() ? 0 : step->change;
    };
    if (stationarity_ < kStationary)
        stationarity_ +=
            change_for(backward_gain - forward_gain, {{819, 3200}, {614, 2400}, {410, 1600}, {205, 800}, {0, 400}});
    stationarity_ -=
        change_for(forward_gain - backward_gain, {{955, 6400}, {819, 3200}, {614, 1600}, {410, 800}, {205, 400}});
    stationarity_ = std::clamp(stationarity_, 0, kFullyStationary);
}

void BackwardPrediction::end_speech_frame(ConstSamples last) {
    filter_.end_speech_frame(last);
}

void BackwardPrediction::end_noise_frame(const Lpc& last) {
    constexpr int kDecay = 2621;
    filter_.end_noise_frame(last);
    // From 32000 the neutral level is reached in 9 noise frames; lower values don't rise to it.
    if (stationarity_ > kNeutralStationarity) stationarity_ = std::max(stationarity_ - kDecay, kNeutralStationarity);
    is_dominant_ = false;
}

}  // namespace kvx::speech::g729

// The lags fall into three octaves. The best of each is normalised by its energy, and shorter lags are favoured, since
// a multiple of the period correlates as well as the period.
#include <cstdlib>

#include "primitives/speech/encoder/correlation.h"
#include "primitives/speech/encoder/pitch_search.h"
#include "primitives/speech/functions.h"

namespace kvx::speech::g729 {
namespace {

struct Candidate {
    int lag;
    int16_t score;
};

/// The speech, scaled by 8 either way if need be, so that its correlations neither overflow nor vanish.
class LagCorrelator {
public:
    /// With a `step` of 2, only the even samples of the frame count.
    LagCorrelator(WeightedSpeech speech, int step) : step_(step) {
        constexpr int64_t kQuiet = 1 << 19, kLoud = 1 << 30;
        const int64_t energy = dot_product_of_every(step, speech, speech.data());
        for (size_t i = 0; i < speech.size(); ++i)
            scaled_[i] = wrap16(energy >= kLoud ? speech[i] >> 3 : energy < kQuiet ? speech[i] << 3 : speech[i]);
    }

    /// The first of the lags that correlate best.
    int best_of(std::initializer_list<int> lags) const {
        return *std::ranges::max_element(lags, {}, [this](int lag) { return product(0, lag); });
    }

    int best_between(int first, int last, int lag_step = 1) const {
        int best = first;
        for (int lag = first + lag_step; lag <= last; lag += lag_step) best = best_of({best, lag});
        return best;
    }

    Candidate candidate(int lag, int energy_offset = 0) const {
        const int32_t energy = saturate32(int64_t{product(lag, lag)} + energy_offset);
        return {lag, wrap16(multiply_q31(product(0, lag), inv_sqrt_s32(energy)))};
    }

private:
    int32_t product(int lag_a, int lag_b) const {
        const ConstSamples a = ConstSamples(scaled_).subspan(kMaxPitchLag - lag_a, kFrameSize);
        const int16_t* b = &scaled_[kMaxPitchLag - lag_b];
        return step_ == 2 ? dot_product_decimated_s16(a, b) : saturate32(2 * dot_product(a, b));
    }

    std::array<int16_t, WeightedSpeech::extent> scaled_;
    int step_;
};

bool is_near_multiple(int lag, int longer) {
    return std::abs(2 * lag - longer) < 5 || std::abs(3 * lag - longer) < 7;
}

}  // namespace

int search_open_loop_pitch_s16(WeightedSpeech speech) {
    constexpr int kPreference = 27853;  // 0.85
    const LagCorrelator correlator(speech, 1);
    Candidate best = correlator.candidate(correlator.best_between(4 * kShortestLag, kMaxPitchLag));
    for (const int first : {2 * kShortestLag, kShortestLag}) {
        const Candidate shorter = correlator.candidate(correlator.best_between(first, 2 * first - 1));
        if (shorter.score > best.score * kPreference >> 15) best = shorter;
    }
    return best.lag;
}

int search_open_loop_pitch_fast_s16(WeightedSpeech speech) {
    constexpr int kFifth = 6554;
    const LagCorrelator correlator(speech, 2);
    const int even_lag = correlator.best_between(4 * kShortestLag, kMaxPitchLag, 2);
    Candidate low = correlator.candidate(correlator.best_between(kShortestLag, 2 * kShortestLag - 1), 1);
    Candidate middle = correlator.candidate(correlator.best_between(2 * kShortestLag, 4 * kShortestLag - 1), 1);
    const Candidate high = correlator.candidate(correlator.best_of({even_lag, even_lag + 1, even_lag - 1}), 1);

    if (is_near_multiple(middle.lag, high.lag)) middle.score = wrap16(middle.score + (high.score >> 2));
    if (is_near_multiple(low.lag, middle.lag)) low.score = wrap16(low.score + (middle.score * kFifth >> 15));
    const Candidate candidates[] = {low, middle, high};
    return std::ranges::max_element(candidates, {}, &Candidate::score)->lag;
}

}  // namespace kvx::speech::g729

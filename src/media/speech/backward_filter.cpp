/*
 * Measures signal energy on a log scale, counts how often backward prediction is chosen, and
 * adapts a long prediction filter from past synthesis. Each update() blends its new filter with
 * the one that the last end_*_frame() call stored, so every frame has to be closed by one of them.
 */
#include "media/speech/backward_filter.h"

#include "primitives/speech/filters.h"
#include "primitives/speech/levinson.h"
#include "primitives/speech/vectors.h"

namespace kvx::speech {

int energy_log10(ConstSamples x) {
    constexpr int kPerOctave = 617;
    constexpr int16_t kFrom16To32[] = {2466, 2520, 2571, 2619, 2665, 2708, 2749, 2789, 2827,
                                       2863, 2898, 2931, 2964, 2995, 3025, 3054, 3083};
    const int32_t energy = std::min(sum_squares_shift_s16(x), 0x3FFFFFFF);
    if (energy < 16) return 1;
    int octaves = 0;
    while (energy >> octaves > 32) ++octaves;
    // An energy of 1000 is halved 5 times to 31, giving 5 * 617 + 3054 = 6139, near 2048 * 3.
    return kPerOctave * std::max(octaves, 1) + kFrom16To32[(energy >> octaves) - 16];
}

bool LpcModeCounts::update_lpc_mode_counts(bool backward) {
    ++(backward ? backward_ : forward_);
    const int total = backward_ + forward_;
    if (total == 100) {
        backward_ /= 2;
        forward_ /= 2;
    }
    // Backward frames must exceed four fifths: 9 of 10 suffice, 8 don't.
    return total >= 10 && backward_ > 4 * forward_;
}

auto BackwardFilter::update(PastSynthesis past_synthesis) -> Filter {
    constexpr int16_t kBandwidthExpansion = 32113;  // 0.98
    constexpr int kInterpolationStep = 410;
    compute_lpc_levinson_s32(lag_window_order30(autocorrelation_.compute(past_synthesis)), stable_, {});
    // A coefficient at the limit may be clipped, so the last unclipped filter stays in use.
    if (std::ranges::count(stable_, INT16_MAX) == 0) unsaturated_ = stable_;
    Filter fresh;
    weight_lpc_coefficients_s16(unsaturated_, kBandwidthExpansion, fresh);

    // After a restart the old filter's weight is 4096 (one), then 3686, and reaches 0 at the
    // eleventh update.
    interpolation_ = std::max(interpolation_ - kInterpolationStep, 0);
    add_weighted_shifted_s16(fresh, wrap16(kOneQ12 - interpolation_), previous_, wrap16(interpolation_), filters_[1],
                             12);
    average_halves_s16(filters_[1], previous_, filters_[0]);
    return fresh;
}

void BackwardFilter::end_speech_frame(ConstSamples last) {
    // The length alone tells the kind: a shorter filter counts as forward and is padded with
    // zeros.
    was_backward_ = last.size() == previous_.size();
    std::fill(std::ranges::copy(last, previous_.begin()).out, previous_.end(), 0);
}

void BackwardFilter::end_noise_frame(ConstSamples last) {
    end_speech_frame(last);
    restart();
}

}  // namespace kvx::speech

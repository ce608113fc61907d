// The backward-adaptive filter of G.729 Annex E: prediction of order 30 from the past synthesis, which costs no bits
// and serves stationary signals such as music better than a transmitted filter. Encoder and decoder keep it alike.
#pragma once

#include "primitives/speech/correlation.h"

namespace kvx::speech {

/// 2048 log10 of the energy; 1 for near silence.
int energy_log10(ConstSamples x);

/// Counts the audible frames of either kind of prediction, the recent ones more.
class LpcModeCounts {
public:
    /// Returns whether most frames of late were backward.
    bool update_lpc_mode_counts(bool backward);

private:
    int backward_ = 0, forward_ = 0;
};

class BackwardFilter {
public:
    using Filter = std::array<int16_t, kMaxLpcOrder + 1>;
    using PastSynthesis = std::span<const int16_t, HybridAutocorrelation::kInputSize>;

    /// Once for every frame at 11.8 kbit/s, before its decision: analyses the synthesis and moves the filters of both
    /// subframes from the last frame's filter towards the result, which it returns.
    Filter update(PastSynthesis past_synthesis);
    /// The frame took its filter from the transmitted spectrum.
    void restart() { interpolation_ = kRestartedInterpolation; }

    /// Every frame ends with one of these. `last` is the filter of its second subframe.
    void end_speech_frame(ConstSamples last);
    void end_noise_frame(ConstSamples last);

    const Filter& filter(int subframe) const { return filters_[subframe]; }
    /// Whether the last frame used the backward filter.
    bool was_backward() const { return was_backward_; }

private:
    static constexpr int kRestartedInterpolation = 4506;  ///< The weight of the previous filter, in Q12.

    HybridAutocorrelation autocorrelation_;
    Filter stable_{kOneQ12}, unsaturated_{kOneQ12}, previous_{kOneQ12};
    std::array<Filter, 2> filters_{};
    int interpolation_ = kRestartedInterpolation;
    bool was_backward_ = false;
};

}  // namespace kvx::speech

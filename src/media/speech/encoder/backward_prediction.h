// Backward-adaptive prediction (G.729 Annex E): a filter of order 30 from the past synthesis, which costs no bits and
// serves stationary signals such as music better than the transmitted one.
#pragma once

#include "primitives/speech/correlation.h"

namespace kvx::speech::g729 {

/// 2048 log10 of the energy; 1 for near silence.
int energy_log10(ConstSamples x);

class BackwardPrediction {
public:
    using Filter = std::array<int16_t, kMaxLpcOrder + 1>;

    /// For a frame at 11.8 kbit/s: finds the backward filters, and tells whether to use them. `speech` has its past
    /// before it; `spectral_change` is the squared distance of its LSP vector from the last one.
    bool select_lpc_mode(std::span<const int16_t, HybridAutocorrelation::kInputSize> past_synthesis,
                         ConstSamples speech, const std::array<Lpc, 2>& forward, int64_t spectral_change);

    /// Every frame ends with one of these two. `last` is the filter of its second subframe.
    void end_speech_frame(ConstSamples last);
    void end_noise_frame(const Lpc& last);

    const Filter& filter(int subframe) const { return filters_[subframe]; }
    bool was_backward() const { return was_backward_; }
    /// Whether most frames of late were backward.
    bool is_dominant() const { return is_dominant_; }

private:
    static constexpr int kRestartedInterpolation = 4506;
    static constexpr int kNeutralStationarity = 10000;

    Filter analyse(std::span<const int16_t, HybridAutocorrelation::kInputSize> past_synthesis);
    void update_lpc_mode_counts(bool backward);
    void update_stationarity(bool backward, int forward_gain, int backward_gain);

    HybridAutocorrelation autocorrelation_;
    Filter stable_{kOneQ12}, unsaturated_{kOneQ12}, previous_{kOneQ12};
    std::array<Filter, 2> filters_{};
    int interpolation_ = kRestartedInterpolation;  ///< The weight of the previous filter, in Q12.

    bool was_backward_ = false;
    bool is_dominant_ = false;
    int stationarity_ = kNeutralStationarity;
    int backward_run_ = 0;
    int backward_count_ = 0, forward_count_ = 0;
};

}  // namespace kvx::speech::g729

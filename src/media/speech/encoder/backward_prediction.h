// The encoder's choice between the backward-adaptive filter of G.729 Annex E and the transmitted one.
#pragma once

#include "media/speech/backward_filter.h"

namespace kvx::speech::g729 {

class BackwardPrediction {
public:
    using Filter = BackwardFilter::Filter;

    /// For a frame at 11.8 kbit/s: finds the backward filters, and tells whether to use them. `speech` has its past
    /// before it; `spectral_change` is the squared distance of its LSP vector from the last one.
    bool select_lpc_mode(std::span<const int16_t, HybridAutocorrelation::kInputSize> past_synthesis,
                         ConstSamples speech, const std::array<Lpc, 2>& forward, int64_t spectral_change);

    /// Every frame ends with one of these two. `last` is the filter of its second subframe.
    void end_speech_frame(ConstSamples last);
    void end_noise_frame(const Lpc& last);

    const Filter& filter(int subframe) const { return filter_.filter(subframe); }
    bool was_backward() const { return filter_.was_backward(); }
    /// Whether most frames of late were backward.
    bool is_dominant() const { return is_dominant_; }

private:
    static constexpr int kNeutralStationarity = 10000;

    void update_stationarity(bool backward, int forward_gain, int backward_gain);

    BackwardFilter filter_;
    bool is_dominant_ = false;
    int stationarity_ = kNeutralStationarity;
    int backward_run_ = 0;
    LpcModeCounts counts_;
};

}  // namespace kvx::speech::g729

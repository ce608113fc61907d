// Chooses how far a decoder whitens each noise band: the more tonal its source is against the original, the further.
#pragma once

#include "media/audio/aac/sbr/channel_frame.h"
#include "media/audio/aac/sbr/encoder/subband_analysis.h"

namespace kvx::aac::sbr {

class InverseFilteringEstimator {
public:
    InverseFilteringModes sbr_estimate_invf(const SubbandAnalysis& analysis, const Borders& f_noise,
                                            bool transient_at_end);

private:
    using Thresholds = std::array<float, 4>;

    /// Smooths a tonality over three frames and classifies it, with a leaning to its last class.
    class Tracker {
    public:
        int next_region(float tonality, Thresholds thresholds);

    private:
        float previous_ = 0;
        float second_previous_ = 0;
        int region_ = 0;
    };

    std::array<Tracker, kMaxNoiseBands> originals_{};
    std::array<Tracker, kMaxNoiseBands> sources_{};
};

}  // namespace kvx::aac::sbr

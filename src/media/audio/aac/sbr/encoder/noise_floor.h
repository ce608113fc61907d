// Estimates how much noise a decoder must add to each noise band: the less tonal the original, the more.
#pragma once

#include "media/audio/aac/sbr/channel_frame.h"
#include "media/audio/aac/sbr/encoder/subband_analysis.h"

namespace kvx::aac::sbr {

class NoiseFloorEstimator {
public:
    /// Fills the noise floors of a frame that has its grid and its sinusoids, and still the inverse filtering modes of
    /// the frame before.
    void sbr_estimate_noise(const SubbandAnalysis& analysis, const Setup& setup, SBRChannelFrame& frame);

private:
    std::array<std::array<float, 4>, kMaxNoiseBands> levels_{};  ///< of the last floors, the oldest first
};

}  // namespace kvx::aac::sbr

// Describes the high range of one channel, frame after frame.
#pragma once

#include "media/audio/aac/sbr/encoder/grid_generator.h"
#include "media/audio/aac/sbr/encoder/inverse_filtering.h"
#include "media/audio/aac/sbr/encoder/noise_floor.h"
#include "media/audio/aac/sbr/encoder/sinusoid_detector.h"

namespace kvx::aac::sbr {

class ChannelEncoder {
public:
    explicit ChannelEncoder(const Setup& setup) : setup_(setup), analysis_(setup), transients_(setup) {}

    /// Takes a frame of samples at the full rate, and describes the one before it.
    void sbr_encode_frame(const float* samples);

    const SBRChannelFrame& frame() const { return frame_; }

private:
    const Setup& setup_;
    SubbandAnalysis analysis_;
    TransientDetector transients_;
    GridGenerator grids_;
    SinusoidDetector sinusoids_;
    NoiseFloorEstimator noise_;
    InverseFilteringEstimator inverse_filtering_;
    SBRChannelFrame frame_;
};

}  // namespace kvx::aac::sbr

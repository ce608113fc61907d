// Finds tones of the high range that patching won't bring, so that the decoder adds them.
#pragma once

#include <bitset>

#include "media/audio/aac/sbr/encoder/transient_detector.h"

namespace kvx::aac::sbr {

class SinusoidDetector {
public:
    using Flags = std::bitset<kQmfBands>;

    /// One flag for each of the bands `f_high`. A sinusoid may begin only near a transient.
    Flags sbr_detect_sinusoids(const SubbandAnalysis& analysis, const Borders& f_high, const FrameEvents& events,
                               const Grid& grid);

private:
    bool may_start(const FrameEvents& events, const Grid& grid);

    Flags running_;
    FrameEvents last_events_;
    bool last_held_transient_ = false;
};

}  // namespace kvx::aac::sbr

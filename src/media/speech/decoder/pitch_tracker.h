// Steadies the pitch lag in the 11.8 kbit/s mode of G.729 (Annex E).
#pragma once

#include "primitives/speech/excitation.h"

namespace kvx::speech {

/// Replaces a sudden multiple or fraction of a steady pitch lag by that lag.
class PitchTracker {
public:
    PitchLag track_pitch_lag(PitchLag lag);

private:
    int previous_lag_ = 0;
    int stability_ = 0;  ///< 0 to 7.
    PitchLag steady_lag_;
};

}  // namespace kvx::speech

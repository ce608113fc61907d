/*
 * Compares each lag with the last one returned; a near multiple or fraction gives way to the
 * steady lag while stability_ lasts.
 */
#include "media/speech/decoder/pitch_tracker.h"

#include <cstdlib>

namespace kvx::speech {

PitchLag PitchTracker::track_pitch_lag(PitchLag lag) {
    const auto [shorter, longer] = std::minmax({lag.integer, previous_lag_});
    // After 40, a lag of 82 gives 2, as 80 is within 4 of it.
    int multiple = 1;
    while (multiple <= 4 && std::abs(multiple * shorter - longer) > 4) ++multiple;

    if (multiple == 1 || multiple > 4) {
        stability_ = multiple == 1 ? std::min(stability_ + 1, 7) : 0;
        steady_lag_ = lag;
    } else if (stability_ > 0) {
        --stability_;
        lag = steady_lag_;
    }
    previous_lag_ = lag.integer;
    return lag;
}

}  // namespace kvx::speech

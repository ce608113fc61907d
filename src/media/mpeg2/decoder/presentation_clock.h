// Gives a time to the frames that came without one. Times are seconds.
#pragma once

#include "media/core/media_data.h"

namespace kvx::mpeg2 {

class PresentationClock {
public:
    void set_backwards(bool backwards) { direction_ = backwards ? -1 : 1; }
    void start_group() { frames_in_group_ = 0; }
    void restart() {
        running_time_ = 0;
        last_input_time_ = kNoTime;
    }

    /// The time that a frame brings along. That of a unit of input belongs to its first frame only.
    double claim(double input_time) {
        const bool is_new = input_time != last_input_time_;
        last_input_time_ = input_time;
        return is_new ? input_time : kNoTime;
    }

    /// Counts a frame, and tells by how many it is shown later than it is coded.
    int count_frame(int temporal_reference) {
        constexpr int kModulus = 1024;
        const int lead = ((temporal_reference - frames_in_group_ + kModulus / 2) & (kModulus - 1)) - kModulus / 2;
        frames_in_group_ = (frames_in_group_ + 1) % kModulus;
        return lead;
    }

    /// Sets the clock by a frame that will be shown at `time`, which is `lead` after the next frame to come out.
    void synchronise(double time, double lead) {
        if (time >= 0) running_time_ = time - lead;
    }

    /// The time of the frame that comes out now; `lead` is 0 in display order.
    double show(double own_time, double duration, double lead) {
        synchronise(own_time, lead);
        const double time = own_time >= 0 ? own_time : running_time_ + lead;
        running_time_ += direction_ * duration;
        return time;
    }

private:
    double running_time_ = 0;
    double last_input_time_ = kNoTime;
    int direction_ = 1;
    int frames_in_group_ = 0;
};

}  // namespace kvx::mpeg2

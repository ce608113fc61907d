// Gives the frames of an audio codec their times.
#pragma once

#include "media/core/media_data.h"

namespace kvx {

class FrameClock {
public:
    /// A frame starts at its input's time or, if that has none, where the last frame ended. The input is left with
    /// the time of whatever it still holds.
    void stamp(MediaData& input, MediaData& output, int samples, int sample_rate) {
        const double start = pass(input, samples, sample_rate);
        output.SetTimeStamps(start, next_time_);
    }

    /// For a frame that gives no sound: its time passes all the same. Returns when it started.
    double pass(MediaData& input, int samples, int sample_rate) {
        const double start = input.StartTime() >= 0 ? input.StartTime() : next_time_;
        next_time_ = start + static_cast<double>(samples) / sample_rate;
        input.SetTimeStamps(next_time_);
        return start;
    }

private:
    double next_time_ = 0;
};

}  // namespace kvx

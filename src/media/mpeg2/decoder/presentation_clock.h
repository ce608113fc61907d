// Gives a time to the frames that came without one. Times are seconds.
#pragma once

#include <optional>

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

    /// Learns from the first B picture whether the times that the frames bring are those of decoding, as in a file
    /// that gives no others: a B picture is shown before the reference that waits behind it, so in times of
    /// presentation it comes earlier. Times of decoding set the clock where it starts, and the frames' own durations
    /// time the rest.
    void learn_order(double b_time, double reference_time) {
        if (!in_decoding_order_ && b_time >= 0 && reference_time >= 0) in_decoding_order_ = b_time > reference_time;
    }
    bool in_decoding_order() const { return in_decoding_order_.value_or(false); }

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
    std::optional<bool> in_decoding_order_;
    int direction_ = 1;
    int frames_in_group_ = 0;
};

}  // namespace kvx::mpeg2

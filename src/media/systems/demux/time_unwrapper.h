// Time stamps and clock references start over every 26.5 hours. This turns them into seconds that keep rising.
#pragma once

#include <cstdint>
#include <optional>

#include "media/systems/demux/packet_headers.h"
#include "media/systems/frames/frame_constructor.h"

namespace kvx {

/// Each value is placed in the period that brings it closest to the value before it.
class TimeUnwrapper {
public:
    /// Says where the next value is expected, for instance after a seek.
    void expect(double seconds);

    double seconds_of_clock(int64_t clock_reference);
    TimeStamps times_of(const systems::PesHeader& header);
    std::optional<int64_t> reference() const { return reference_; }

private:
    int64_t unwrap(int64_t time_stamp);

    std::optional<int64_t> reference_;
};

}  // namespace kvx

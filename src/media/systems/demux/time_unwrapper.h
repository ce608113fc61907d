// Time stamps and clock references start over every 26.5 hours. This turns them into seconds that keep rising.
#pragma once

#include <cstdint>
#include <optional>

#include "media/systems/demux/packet_headers.h"
#include "media/systems/frames/frame_constructor.h"

namespace kvx {

/// `to - from` in 90 kHz ticks, the shorter way round the period in which time stamps repeat.
int64_t time_stamp_distance(int64_t from, int64_t to);

/// Seconds from one clock reference to another, the shorter way round the period in which both repeat.
double seconds_between_clock_references(int64_t from, int64_t to);

/// Seconds that a unit may wait in a decoder's buffer: far more than a still picture waits in practice.
inline constexpr double kMostStillPictureDelay = 10;
/// Seconds by which a picture's decoding may precede its presentation: it is shown once those that its decoding order
/// puts before it in output have been, behind as many as 16 (ISO/IEC 14496-10 A.3.1), each of which may be a still
/// picture.
inline constexpr double kMostDecodingLead = 16 * kMostStillPictureDelay;

/// Bytes a second: lower than any stream's rate.
inline constexpr double kLowestByteRate = 1000;

/// A reference of the system clock (27 MHz ticks), and where its packet lies. The clock rises with the bytes that
/// follow it (ISO/IEC 13818-1 2.4.2.2, 2.5.2.2).
struct ClockReading {
    int64_t ticks = 0;
    uint64_t position = 0;
};

/// The references of a clock by which the time stamps of a packet are judged: the last that tells the clock, and the
/// last met where nothing tells of it yet, as at a restart, where damage moved it, or at the start of a read. A stamp
/// near either passes.
struct ClockReadings {
    std::optional<ClockReading> told, jumped;
};

/// Each value is placed in the period that brings it closest to the value before it.
class TimeUnwrapper {
public:
    /// Says where the next value is expected, for instance after a seek.
    void expect(double seconds);

    double seconds_of_clock(int64_t clock_reference);
    /// The same, without moving where later values are placed.
    double placed_seconds_of_clock(int64_t clock_reference) const;
    /// The times of the PES packet at `position`, which arrives after the `clock` references of its clock, where the
    /// stream tells one. None where they lie far from those, as only damage puts them: a unit arrives before it is
    /// decoded, and stays in a decoder's buffers for no more than a second (ISO/IEC 13818-1 2.4.2.6, and alike in
    /// program streams), still pictures aside. The unit is then timed by its neighbours.
    TimeStamps times_of(const systems::PesHeader& header, ClockReadings clock, uint64_t position);
    std::optional<int64_t> reference() const { return reference_; }
    /// From now on every stamp and reference counts this many 90 kHz ticks later, as if its writer had begun the
    /// programme's clock that much later: which all the times of a programme must take alike.
    void set_origin(int64_t ticks) { origin_ = ticks; }

private:
    /// The stamp as the origin counts it, within the period.
    int64_t from_origin(int64_t time_stamp) const { return (time_stamp + origin_) & (systems::kTimeStampPeriod - 1); }
    int64_t unwrap(int64_t time_stamp);
    int64_t placed(int64_t time_stamp) const;
    /// Whether `unwrap` would place the value before the first period, which it can't, and so at the period's end.
    bool before_first_period(int64_t time_stamp) const;

    std::optional<int64_t> reference_;
    int64_t origin_ = 0;
};

}  // namespace kvx

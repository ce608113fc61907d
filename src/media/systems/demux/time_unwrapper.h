// Time stamps and clock references start over every 26.5 hours. This turns them into seconds that keep rising.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "media/systems/demux/packet_headers.h"
#include "media/systems/frames/frame_constructor.h"

namespace kvx {

/// Seconds from one clock reference to another, the shorter way round the period in which both repeat.
double seconds_between_clock_references(int64_t from, int64_t to);

/// Whether the step from one reference of a program's clock to the next begins a new time base. The clock never steps
/// back: where it does, beyond the rounding of writers, it has restarted, as where recordings were joined end to end.
/// A step ahead longer than any pause could be is a jump too. Where the stream flags a discontinuity (ISO/IEC 13818-1
/// 2.4.3.5), any other step is, unless the clock ran on: forward, and no longer than the 0.1 s that references may lie
/// apart (2.7.2), as some writers flag every reference.
bool is_clock_jump(double step, bool flagged);

/// Whether a reference that steps from the one before it by an unflagged jump is damage to that reference alone: the
/// next reference, which the stream doesn't flag either, goes on from the one before, as a clock that ran on would,
/// and not from it. Where it steps from neither by a jump, as after damage that moved a reference back by less than
/// a pause, the clock's own `spacing` of references, from the next to the one after it or else between the two before,
/// where known, tells which it goes on from: a restart begins a line that the next reference continues one spacing on,
/// and damage breaks a line that the references around it keep, two spacings on from the one before. Seconds on one
/// clock.
bool is_damaged_clock_reference(double before, double reference, double next,
                                std::optional<double> spacing = std::nullopt);

/// Bytes a second: lower than any stream's rate.
inline constexpr double kLowestByteRate = 1000;

/// A reference of the system clock (27 MHz ticks), and where its packet lies. The clock rises with the bytes that
/// follow it (ISO/IEC 13818-1 2.4.2.2, 2.5.2.2).
struct ClockReading {
    int64_t ticks = 0;
    uint64_t position = 0;
};

/// Whether a clock reference tells the clock that the packets after it arrive with: where the clock doesn't jump to it
/// from `last`, the reading before it (`is_clock_jump`), or, where it is the first of a read, where it doesn't jump
/// from it to the next, which `next` gives where the bytes at hand hold it; `next` is asked only then. Damage that
/// moves a reference makes the clock jump to it, and from it back again.
template <typename Next>
bool tells_the_clock(const std::optional<ClockReading>& last, int64_t reference, Next next, bool flagged) {
    if (last) return !is_clock_jump(seconds_between_clock_references(last->ticks, reference), flagged);
    const std::optional<int64_t> after = next();
    return after && !is_clock_jump(seconds_between_clock_references(reference, *after), false);
}

/// More jumps of the clock than any recording has. A timeline keeps no more, nor a parser before they are taken, which
/// bounds the work and the memory that a hostile file can cause.
inline constexpr size_t kMaxClockJumps = 1024;

/// Each value is placed in the period that brings it closest to the value before it.
class TimeUnwrapper {
public:
    /// Says where the next value is expected, for instance after a seek.
    void expect(double seconds);

    double seconds_of_clock(int64_t clock_reference);
    /// The times of the PES packet at `position`, which arrives after `clock`, the last reference of its clock, where
    /// the stream tells one. None where they lie far from that clock, as only damage puts them: a unit arrives before
    /// it is decoded, and stays in a decoder's buffers for no more than a second (ISO/IEC 13818-1 2.4.2.6, and alike
    /// in program streams), still pictures aside. The unit is then timed by its neighbours.
    TimeStamps times_of(const systems::PesHeader& header, std::optional<ClockReading> clock, uint64_t position);
    std::optional<int64_t> reference() const { return reference_; }

private:
    int64_t unwrap(int64_t time_stamp);

    std::optional<int64_t> reference_;
};

}  // namespace kvx

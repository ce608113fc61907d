#include "media/systems/demux/time_unwrapper.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kvx {
namespace {

using namespace systems;

double seconds_of(int64_t time_stamp) {
    return static_cast<double>(time_stamp) / kTimeStampRate;
}

}  // namespace

int64_t time_stamp_distance(int64_t from, int64_t to) {
    return ((to - from + kTimeStampPeriod / 2) & (kTimeStampPeriod - 1)) - kTimeStampPeriod / 2;
}

double seconds_between_clock_references(int64_t from, int64_t to) {
    const int64_t bases = time_stamp_distance(from / kClockTicksPerTimeStampTick, to / kClockTicksPerTimeStampTick);
    const int64_t extensions = to % kClockTicksPerTimeStampTick - from % kClockTicksPerTimeStampTick;
    return seconds_of(bases) + static_cast<double>(extensions) / kClockRate;
}

void TimeUnwrapper::expect(double seconds) {
    reference_ = static_cast<int64_t>(seconds * kTimeStampRate);
}

bool TimeUnwrapper::before_first_period(int64_t time_stamp) const {
    return reference_ && *reference_ + time_stamp_distance(*reference_, from_origin(time_stamp)) < 0;
}

int64_t TimeUnwrapper::placed(int64_t time_stamp) const {
    time_stamp = from_origin(time_stamp);
    const int64_t unwrapped = reference_ ? *reference_ + time_stamp_distance(*reference_, time_stamp) : time_stamp;
    return unwrapped < 0 ? time_stamp : unwrapped;
}

int64_t TimeUnwrapper::unwrap(int64_t time_stamp) {
    time_stamp = from_origin(time_stamp);
    if (!reference_) reference_ = time_stamp;
    const int64_t distance = time_stamp_distance(*reference_, time_stamp);
    const int64_t unwrapped = *reference_ + distance;
    // Before the first period: a clock that starts over near its end, as where recordings were joined.
    if (unwrapped < 0) return time_stamp;
    // A damaged value far away must not drag all later ones into another period.
    if (std::abs(distance) < kTimeStampPeriod / 8) reference_ = unwrapped;
    return unwrapped;
}

double TimeUnwrapper::seconds_of_clock(int64_t clock_reference) {
    const int64_t base = unwrap(clock_reference / kClockTicksPerTimeStampTick);
    return seconds_of(base) + static_cast<double>(clock_reference % kClockTicksPerTimeStampTick) / kClockRate;
}

double TimeUnwrapper::placed_seconds_of_clock(int64_t clock_reference) const {
    const int64_t base = placed(clock_reference / kClockTicksPerTimeStampTick);
    return seconds_of(base) + static_cast<double>(clock_reference % kClockTicksPerTimeStampTick) / kClockRate;
}

TimeStamps TimeUnwrapper::times_of(const PesHeader& header, ClockReadings clock, uint64_t position) {
    // Seconds by which a stamp may lie before the clock, for the rounding of writers, and after it, far more than a
    // still picture waits in practice
    constexpr double kMostLate = 1, kMostDelay = kMostStillPictureDelay;
    // Since its reference the clock has risen by no more than the packet's distance takes at the lowest rate: where
    // a writer puts its references seconds apart, or only at the start, the stamps run on ahead of the last. Half the
    // clock's period on, they can't be placed by it at all.
    const auto risen = [position](const ClockReading& reading) {
        return static_cast<double>(position - std::min(position, reading.position)) / kLowestByteRate;
    };
    std::optional<ClockReading> readings[] = {clock.told, clock.jumped};
    for (std::optional<ClockReading>& reading : readings)
        if (reading && risen(*reading) + kMostDelay >= seconds_of(kTimeStampPeriod / 2)) reading.reset();
    const bool judged = std::ranges::any_of(readings, [](const auto& reading) { return reading.has_value(); });
    // Whether the clock of a reading lies no more than a second after `shown`, and no more than the delay before
    // `decoded`: a stamp alone is both.
    const auto is_near = [&](int64_t shown, int64_t decoded) {
        return !judged || std::ranges::any_of(readings, [&](const std::optional<ClockReading>& reading) {
            if (!reading) return false;
            const auto distance = [&](int64_t stamp) {
                return seconds_between_clock_references(reading->ticks, stamp * kClockTicksPerTimeStampTick);
            };
            return distance(shown) >= -kMostLate && distance(decoded) <= kMostDelay + risen(*reading);
        });
    };
    // A stamp that steps back across the start of the first period is placed at its end, a period on: where its clock
    // starts over there with it, as where recordings were joined, but not where damage alone put it there.
    const auto is_in_its_period = [&](int64_t stamp) {
        return !before_first_period(stamp) || std::ranges::any_of(readings, [this](const auto& reading) {
            return reading && before_first_period(reading->ticks / kClockTicksPerTimeStampTick);
        });
    };
    // A unit is decoded near its arrival, and a picture is shown once those that its decoding order puts before it
    // in output have been (`kMostDecodingLead`). Where the decoding time is stated, it is the one that the clock
    // places.
    const auto is_shown_after_its_decoding = [&] {
        const double lead = seconds_of(time_stamp_distance(*header.dts, *header.pts));
        return lead >= -kMostLate && lead <= kMostDecodingLead;
    };
    if (!header.pts) return {};
    // A writer may put the decoding times of pictures seconds apart before the clock, as where it starts the clock at
    // the first picture shown rather than the first decoded: the unit then arrives after its decoding time, which its
    // decoder's buffer doesn't allow, but players decode it. Such a time stands where the clock lies between it and the
    // packet's presentation time: damage moves one stamp, and not both to either side of the clock.
    const bool is_timed = header.dts ? (is_near(*header.dts, *header.dts) || is_near(*header.pts, *header.dts)) &&
                                           is_shown_after_its_decoding()
                                     : is_near(*header.pts, *header.pts);
    if (!is_timed || !is_in_its_period(*header.pts)) return {};
    const int64_t pts = unwrap(*header.pts);
    const int64_t dts = header.dts ? pts + time_stamp_distance(pts, from_origin(*header.dts)) : -1;
    return {seconds_of(pts), dts >= 0 ? seconds_of(dts) : kNoTime};
}

}  // namespace kvx

// Signed durations in ticks of 100 nanoseconds, and the clocks that count in them.
#pragma once

#include <compare>
#include <cstdint>

namespace kovix {

// Each larger unit is built on the one before, so a second has 10,000,000 ticks.
inline constexpr int64_t kTicksPerMillisecond = 10'000;
inline constexpr int64_t kTicksPerSecond = 1000 * kTicksPerMillisecond;
inline constexpr int64_t kTicksPerMinute = 60 * kTicksPerSecond;
inline constexpr int64_t kTicksPerHour = 60 * kTicksPerMinute;
inline constexpr int64_t kTicksPerDay = 24 * kTicksPerHour;

/// What does not fit 64 bits throws: `ArgumentOutOfRangeException` in a constructor, else `OverflowException`.
class TimeSpan {
public:
    static const TimeSpan MinValue;
    static const TimeSpan MaxValue;
    static const TimeSpan Zero;

    constexpr TimeSpan() = default;
    // Explicit, so a plain integer does not turn into a span of that many ticks unasked.
    constexpr explicit TimeSpan(int64_t ticks) : ticks_(ticks) {}
    TimeSpan(int hours, int minutes, int seconds) : TimeSpan(0, hours, minutes, seconds) {}
    // Four arguments start with days, but three start with hours: (1, 2, 3) is 1:02:03, and (1, 2,
    // 3, 4) is a day and 2:03:04. Parts may exceed their usual range, as 90 minutes for 1:30.
    TimeSpan(int days, int hours, int minutes, int seconds, int milliseconds = 0);

    // The parts of a negative span are negative.
    int days() const { return static_cast<int>(ticks_ / kTicksPerDay); }
    // The remainder is taken first and drops the larger units. Division rounds toward zero: minus
    // 90 seconds have -1 as `minutes` and -30 as `seconds`.
    int hours() const { return static_cast<int>(ticks_ % kTicksPerDay / kTicksPerHour); }
    int minutes() const { return static_cast<int>(ticks_ % kTicksPerHour / kTicksPerMinute); }
    int seconds() const { return static_cast<int>(ticks_ % kTicksPerMinute / kTicksPerSecond); }
    int milliseconds() const { return static_cast<int>(ticks_ % kTicksPerSecond / kTicksPerMillisecond); }
    int64_t ticks() const { return ticks_; }

    // The whole span in one unit, with its fraction: 36 hours are 1.5 here, but 1 in `days`.
    double totalDays() const { return total(kTicksPerDay); }
    double totalHours() const { return total(kTicksPerHour); }
    double totalMinutes() const { return total(kTicksPerMinute); }
    double totalSeconds() const { return total(kTicksPerSecond); }
    double totalMilliseconds() const { return total(kTicksPerMillisecond); }

    TimeSpan add(TimeSpan other) const;
    TimeSpan subtract(TimeSpan other) const;
    TimeSpan negate() const;
    TimeSpan operator+(TimeSpan other) const { return add(other); }
    TimeSpan operator-(TimeSpan other) const { return subtract(other); }
    TimeSpan operator-() const { return negate(); }
    auto operator<=>(const TimeSpan&) const = default;

private:
    // A double holds integers exactly up to 2^53, so tick counts beyond about 28 years may be
    // rounded.
    double total(int64_t unit) const { return static_cast<double>(ticks_) / static_cast<double>(unit); }

    int64_t ticks_ = 0;
};

// Defined out here because the class must be complete before a constant of its own type can be
// constexpr.
inline constexpr TimeSpan TimeSpan::MinValue{INT64_MIN};
inline constexpr TimeSpan TimeSpan::MaxValue{INT64_MAX};
inline constexpr TimeSpan TimeSpan::Zero{};

/// A clock that never goes back.
int64_t monotonic_ticks();

/// Since the system started.
int64_t uptime_milliseconds();

}  // namespace kovix

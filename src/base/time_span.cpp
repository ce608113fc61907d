/*
 * Does checked arithmetic on tick counts and reads the system clocks in the same unit. Overflow
 * builtins detect a result that does not fit, so a wrapped value is never returned.
 */
#include "base/time_span.h"

#include <ctime>

#include "base/exception.h"

namespace kovix {
namespace {

constexpr wchar_t kTooBig[] = L"Resulting timespan is too big.";

int64_t read_clock(clockid_t clock) {
    constexpr int kNanosecondsPerTick = 100;
    timespec now{};
    clock_gettime(clock, &now);
    // Drops what is less than a tick: 1,250 nanoseconds count as 12.
    return now.tv_sec * kTicksPerSecond + now.tv_nsec / kNanosecondsPerTick;
}

}  // namespace

TimeSpan::TimeSpan(int days, int hours, int minutes, int seconds, int milliseconds) {
    // Widened from `days` on, so 64 bits hold this sum for any arguments. Only the scaling to
    // ticks below can overflow.
    const int64_t total_seconds = ((int64_t{days} * 24 + hours) * 60 + minutes) * 60 + seconds;
    if (__builtin_mul_overflow(total_seconds * 1000 + milliseconds, kTicksPerMillisecond, &ticks_)) {
        throw ArgumentOutOfRangeException(L"The timespan is too big or too small.");
    }
}

TimeSpan TimeSpan::add(TimeSpan other) const {
    int64_t sum = 0;
    if (__builtin_add_overflow(ticks_, other.ticks_, &sum)) throw OverflowException(kTooBig);
    return TimeSpan(sum);
}

TimeSpan TimeSpan::subtract(TimeSpan other) const {
    int64_t difference = 0;
    if (__builtin_sub_overflow(ticks_, other.ticks_, &difference)) throw OverflowException(kTooBig);
    return TimeSpan(difference);
}

TimeSpan TimeSpan::negate() const {
    // The lowest value has no positive counterpart in 64 bits.
    if (*this == MinValue) throw OverflowException(L"This TimeSpan value is MinValue and cannot be negated.");
    return TimeSpan(-ticks_);
}

int64_t monotonic_ticks() {
    return read_clock(CLOCK_MONOTONIC);
}

int64_t uptime_milliseconds() {
    // On Linux this clock also counts the time that the system was suspended.
    return read_clock(CLOCK_BOOTTIME) / kTicksPerMillisecond;
}

}  // namespace kovix

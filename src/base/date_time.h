// Instants in ticks since 0001-01-01 00:00 of the proleptic Gregorian calendar, up to the end of the year 9999.
#pragma once

#include <compare>
#include <cstdint>

#include "base/time_span.h"

namespace kovix {

enum class DateTimeKind { Unspecified, Utc, Local };

inline constexpr int64_t kFileTimeEpochTicks = 504'911'232'000'000'000;  ///< 1601-01-01.
inline constexpr int64_t kPosixEpochTicks = 621'355'968'000'000'000;     ///< 1970-01-01.

int64_t current_utc_ticks();

/// The local time, in ticks, of an instant given in seconds since the POSIX epoch.
int64_t local_ticks_from_unix_time(int64_t seconds);

/// What lies outside the calendar throws `ArgumentOutOfRangeException`. Comparisons ignore the kind, and the results of
/// arithmetic have none.
class DateTime {
public:
    static constexpr int64_t kMaxTicks = 3'155'378'975'999'999'999;
    static const DateTime MinValue;
    static const DateTime MaxValue;

    /// The present, in UTC.
    DateTime() : DateTime(current_utc_ticks(), DateTimeKind::Utc) {}
    explicit DateTime(int64_t ticks);
    /// Checks the kind, but not the ticks.
    DateTime(int64_t ticks, DateTimeKind kind);
    DateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int millisecond = 0);

    static DateTime now() { return DateTime(current_utc_ticks()); }
    static DateTime localNow() { return now().toLocalTime(); }
    static DateTime today() { return localNow().date(); }
    static bool isLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }
    static int daysInMonth(int year, int month);

    /// A file time counts ticks since 1601; one before the POSIX epoch gives that epoch.
    static DateTime fromFileTime(int64_t file_time);
    static DateTime fromFileTimeToLocal(int64_t file_time) { return fromFileTime(file_time).toLocalTime(); }
    static DateTime fromPosixTime(int64_t seconds);
    static DateTime fromPosixTimeToLocal(int64_t seconds) { return fromPosixTime(seconds).toLocalTime(); }

    int64_t ticks() const { return ticks_; }
    DateTimeKind kind() const { return kind_; }
    int year() const;
    int month() const;
    int day() const;
    int dayOfYear() const { return (*this - DateTime(year(), 1, 1)).days() + 1; }
    /// 0 is Sunday.
    int dayOfWeek() const { return (TimeSpan(ticks_).days() + 1) % 7; }
    int hour() const { return timeOfDay().hours(); }
    int minute() const { return timeOfDay().minutes(); }
    int second() const { return timeOfDay().seconds(); }
    int millisecond() const { return timeOfDay().milliseconds(); }
    TimeSpan timeOfDay() const { return TimeSpan(ticks_ % kTicksPerDay); }
    DateTime date() const { return subtract(timeOfDay()); }

    DateTime addTicks(int64_t ticks) const;
    DateTime add(TimeSpan span) const { return addTicks(span.ticks()); }
    DateTime subtract(TimeSpan span) const;
    /// Milliseconds and days are rounded to whole milliseconds; the other units are cut to whole ticks.
    DateTime addMilliseconds(double milliseconds) const;
    DateTime addSeconds(double seconds) const { return addUnrounded(seconds * 1000); }
    DateTime addMinutes(double minutes) const { return addUnrounded(minutes * 60'000); }
    DateTime addHours(double hours) const { return addUnrounded(hours * 3'600'000); }
    DateTime addDays(double days) const { return addMilliseconds(days * 86'400'000); }
    /// A day that the new month lacks becomes its last.
    DateTime addMonths(int64_t months) const;
    DateTime addYears(int years) const { return addMonths(int64_t{years} * 12); }

    DateTime operator+(TimeSpan span) const { return add(span); }
    DateTime operator-(TimeSpan span) const { return subtract(span); }
    TimeSpan operator-(const DateTime& other) const { return TimeSpan(ticks_) - TimeSpan(other.ticks_); }
    bool operator==(const DateTime& other) const { return ticks_ == other.ticks_; }
    auto operator<=>(const DateTime& other) const { return ticks_ <=> other.ticks_; }

    DateTime specifyKind(DateTimeKind kind) const { return {ticks_, kind}; }
    /// Both keep whole milliseconds and give nothing before the POSIX epoch.
    DateTime toLocalTime() const;
    DateTime toUniversalTime() const;
    int64_t toFileTime() const;
    int64_t toFileTimeUtc() const { return toUniversalTime().toFileTime(); }
    int64_t toPosixTime() const;
    int64_t toPosixTimeUtc() const { return toUniversalTime().toPosixTime(); }

private:
    DateTime addUnrounded(double milliseconds) const;
    int64_t secondsSincePosixEpoch() const { return (ticks_ - kPosixEpochTicks) / kTicksPerSecond; }

    int64_t ticks_;
    DateTimeKind kind_ = DateTimeKind::Unspecified;
};

}  // namespace kovix

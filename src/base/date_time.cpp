/*
 * Converts between ticks and calendar dates, POSIX seconds, file times and local time, and does
 * checked arithmetic on them. An instant is one tick count; the calendar fields are worked out
 * from it on request, with `std::chrono` doing the calendar and the C library the time zone. Most
 * arithmetic ends in `addTicks`, which checks for overflow and range. Conversions to and from
 * local time work in whole seconds and add the milliseconds back.
 */
#include "base/date_time.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "base/exception.h"
#include "base/numeric.h"

namespace kovix {
namespace {

namespace chrono = std::chrono;

constexpr int kLastYear = 9999;
constexpr int64_t kPosixEpochDay = kPosixEpochTicks / kTicksPerDay;
constexpr wchar_t kUnrepresentable[] = L"Parameters describe an unrepresentable DateTime.";

chrono::year_month_day calendar_date(int64_t ticks) {
    // Dividing cuts off the time of day, and the subtraction moves the day count from year 1 to
    // the 1970 start of `sys_days`.
    return chrono::sys_days(chrono::days(ticks / kTicksPerDay - kPosixEpochDay));
}

/// Seconds by which local time is ahead of UTC at an instant.
int64_t utc_offset(int64_t posix_seconds) {
    const time_t instant = posix_seconds;
    tm local{};
    // `tm_gmtoff` includes daylight saving time, so the offset depends on the instant and not just
    // on the zone.
    localtime_r(&instant, &local);
    return local.tm_gmtoff;
}

// Both bounds are included.
bool within(int64_t value, int64_t lowest, int64_t highest) {
    return value >= lowest && value <= highest;
}

}  // namespace

const DateTime DateTime::MinValue(0);
const DateTime DateTime::MaxValue(kMaxTicks);

int64_t current_utc_ticks() {
    using Ticks = chrono::duration<int64_t, std::ratio<1, kTicksPerSecond>>;
    return kPosixEpochTicks + chrono::duration_cast<Ticks>(chrono::system_clock::now().time_since_epoch()).count();
}

int64_t local_ticks_from_unix_time(int64_t seconds) {
    // A file system can hold times that the ticks can't.
    seconds = std::clamp(seconds, -kPosixEpochTicks / kTicksPerSecond, DateTime::kMaxTicks / kTicksPerSecond);
    // The offset is added before scaling, as it is in seconds: at UTC+2, second 0 gives the epoch
    // plus 7200 seconds.
    return kPosixEpochTicks + (seconds + utc_offset(seconds)) * kTicksPerSecond;
}

DateTime::DateTime(int64_t ticks) : ticks_(ticks) {
    if (!within(ticks, 0, kMaxTicks)) {
        throw ArgumentOutOfRangeException(
            L"ticks", format_wstring(L"Value %ld is outside the valid range [0,%ld].", ticks, kMaxTicks));
    }
}

// An unchecked tick count is kept as given.
DateTime::DateTime(int64_t ticks, DateTimeKind kind) : ticks_(ticks), kind_(kind) {
    if (kind < DateTimeKind::Unspecified || kind > DateTimeKind::Local) {
        throw ArgumentException(L"Invalid DateTimeKind value.", L"kind");
    }
}

DateTime::DateTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
    // The month is checked before `daysInMonth` is called, which would otherwise throw its own
    // exception without the message used here.
    const bool valid_date =
        within(year, 1, kLastYear) && within(month, 1, 12) && within(day, 1, daysInMonth(year, month));
    const bool valid_time =
        within(hour, 0, 23) && within(minute, 0, 59) && within(second, 0, 59) && within(millisecond, 0, 999);
    if (!valid_date || !valid_time) throw ArgumentOutOfRangeException(kUnrepresentable);

    const chrono::sys_days date = chrono::year(year) / month / day;
    const int64_t days = kPosixEpochDay + date.time_since_epoch().count();
    ticks_ = days * kTicksPerDay + TimeSpan(0, hour, minute, second, millisecond).ticks();
}

int DateTime::daysInMonth(int year, int month) {
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (!within(month, 1, 12)) throw ArgumentOutOfRangeException();
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

DateTime DateTime::fromFileTime(int64_t file_time) {
    if (file_time < 0) throw ArgumentOutOfRangeException(L"fileTime", L"< 0");
    // `addTicks` throws for a file time past the year 9999, and the maximum lifts anything before
    // 1970 to the epoch.
    return std::max(DateTime(kFileTimeEpochTicks).addTicks(file_time), DateTime(kPosixEpochTicks));
}

DateTime DateTime::fromPosixTime(int64_t seconds) {
    if (seconds < 0) throw ArgumentOutOfRangeException(L"posixTime", L"< 0");
    // The cap only keeps the multiplication from overflowing. A capped value still lies beyond
    // `kMaxTicks` once the epoch is added, so the constructor throws.
    return DateTime(kPosixEpochTicks + std::min(seconds, kMaxTicks / kTicksPerSecond) * kTicksPerSecond);
}

int DateTime::year() const {
    return static_cast<int>(calendar_date(ticks_).year());
}

int DateTime::month() const {
    return static_cast<int>(static_cast<unsigned>(calendar_date(ticks_).month()));
}

int DateTime::day() const {
    return static_cast<int>(static_cast<unsigned>(calendar_date(ticks_).day()));
}

DateTime DateTime::addTicks(int64_t ticks) const {
    int64_t sum = 0;
    if (__builtin_add_overflow(ticks_, ticks, &sum) || !within(sum, 0, kMaxTicks)) throw ArgumentOutOfRangeException();
    return DateTime(sum);
}

DateTime DateTime::subtract(TimeSpan span) const {
    // The lowest span has no positive counterpart, so it can't be negated.
    if (span == TimeSpan::MinValue) throw ArgumentOutOfRangeException();
    return add(-span);
}

DateTime DateTime::addMilliseconds(double milliseconds) const {
    return addUnrounded(round_to_digits(milliseconds, 0));
}

DateTime DateTime::addUnrounded(double milliseconds) const {
    const double ticks = milliseconds * kTicksPerMillisecond;
    // Written as a negation so that NaN is refused too. Casting a value of 2^63 or more to
    // `int64_t` would be undefined.
    if (!(std::abs(ticks) < 0x1p63)) throw ArgumentOutOfRangeException();
    return addTicks(static_cast<int64_t>(ticks));
}

DateTime DateTime::addMonths(int64_t months) const {
    // Months are counted from year 0 with January as 0, which makes division and remainder give
    // year and month. 2023-01-31 plus one month is 24276 + 0 + 1 = 24277, so year 2023 and month
    // 2, and the day drops from 31 to 28. The clamp keeps the sum from overflowing, and so large a
    // shift fails the range check anyway.
    const int64_t since_year_zero = year() * 12 + (month() - 1) + std::clamp<int64_t>(months, INT32_MIN, INT32_MAX);
    if (!within(since_year_zero / 12, 1, kLastYear)) throw ArgumentOutOfRangeException(kUnrepresentable);
    const int new_year = static_cast<int>(since_year_zero / 12);
    const int new_month = static_cast<int>(since_year_zero % 12) + 1;
    return DateTime(new_year, new_month, std::min(day(), daysInMonth(new_year, new_month))) + timeOfDay();
}

DateTime DateTime::toLocalTime() const {
    const int64_t seconds = secondsSincePosixEpoch();
    // Instants before 1970 all become the epoch, without a zone offset.
    if (seconds < 0) return DateTime(kPosixEpochTicks);
    return DateTime(local_ticks_from_unix_time(seconds) + millisecond() * kTicksPerMillisecond);
}

DateTime DateTime::toUniversalTime() const {
    const int64_t local = secondsSincePosixEpoch();
    // A local reading of 3600 seconds at UTC+2 would be -3600, and becomes 0.
    const int64_t seconds = std::max<int64_t>(local - utc_offset(local), 0);
    return {kPosixEpochTicks + seconds * kTicksPerSecond + millisecond() * kTicksPerMillisecond, DateTimeKind::Utc};
}

int64_t DateTime::toFileTime() const {
    if (ticks_ < kFileTimeEpochTicks) throw ArgumentOutOfRangeException(L"file time is not valid");
    return ticks_ - kFileTimeEpochTicks;
}

int64_t DateTime::toPosixTime() const {
    if (ticks_ < kPosixEpochTicks)
        throw ArgumentOutOfRangeException(L"Time is before POSIX epoch (Jan, 1 1970 00:00:00)");
    // Parts of a second are dropped.
    return secondsSincePosixEpoch();
}

}  // namespace kovix

/*
 * Checks dates, time spans, the text of seconds and random numbers. The C library's calendar is
 * the reference for dates; the other tests use mostly fixed values, chosen around rounding,
 * clamping and the ends of ranges. The local time test changes the time zone of the whole process
 * and unsets it at its end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "base/date_time.h"
#include "base/numeric.h"
#include "base/random.h"
#include "base/seconds_text.h"

namespace kovix {
namespace {

TEST(DateTime, AgreesWithTheSystemsCalendar) {
    // The end is the first second of the year 10000. Each step of 367 days, one hour and one
    // second also shifts the date, weekday and time of day, so the walk meets varied dates without
    // trying every second.
    for (time_t seconds = 0; seconds < 253'402'300'800; seconds += 86'400 * 367 + 3'601) {
        tm expected{};
        gmtime_r(&seconds, &expected);
        const DateTime date = DateTime::fromPosixTime(seconds);
        ASSERT_EQ(std::tuple(date.year() - 1900, date.month() - 1, date.day(), date.dayOfYear() - 1, date.dayOfWeek()),
                  std::tuple(expected.tm_year, expected.tm_mon, expected.tm_mday, expected.tm_yday, expected.tm_wday));
        ASSERT_EQ(DateTime(date.year(), date.month(), date.day(), expected.tm_hour, expected.tm_min, expected.tm_sec)
                      .toPosixTime(),
                  seconds);
    }
    EXPECT_EQ(DateTime::MinValue, DateTime(1, 1, 1));
    EXPECT_EQ(DateTime::MaxValue.date(), DateTime(9999, 12, 31));
    // A file time counts from 1970 here.
    EXPECT_EQ(DateTime::fromFileTime(0), DateTime(1970, 1, 1));
    EXPECT_LE(std::abs(DateTime::now().toPosixTime() - time(nullptr)), 60);
}

TEST(DateTime, AddsMonthsAndFractions) {
    // A day the target month lacks becomes its last one; 2100 is no leap year, so 29 February
    // turns into the 28th below.
    EXPECT_EQ(DateTime(2004, 1, 31, 5).addMonths(1), DateTime(2004, 2, 29, 5));
    EXPECT_EQ(DateTime(2004, 2, 29).addYears(96), DateTime(2100, 2, 28));
    EXPECT_EQ(DateTime(2001, 1, 15).addMonths(-1), DateTime(2000, 12, 15));
    const DateTime start(2000, 1, 1);
    // Half a millisecond rounds away from zero to a whole one, while ten microseconds given in
    // seconds survive as 100 ticks.
    EXPECT_EQ((start.addMilliseconds(-0.5) - start).milliseconds(), -1);
    EXPECT_EQ((start.addSeconds(0.00001) - start).ticks(), 100);
    EXPECT_DOUBLE_EQ(round_to_digits(-2.345, 2), -2.35);
}

TEST(DateTime, ConvertsToLocalTimeAndBack) {
    // POSIX writes the offset with the sign reversed: -2 is two hours ahead of UTC.
    setenv("TZ", "EAST-2", 1);
    tzset();
    const DateTime utc(2020, 12, 31, 23, 30, 0, 250);
    EXPECT_EQ(utc.toLocalTime(), DateTime(2021, 1, 1, 1, 30, 0, 250));
    EXPECT_EQ(utc.toLocalTime().toUniversalTime(), utc);
    unsetenv("TZ");
    tzset();
}

TEST(DateTime, RefusesWhatItCannotRepresent) {
    EXPECT_THROW(DateTime(2001, 2, 29), ArgumentOutOfRangeException);
    EXPECT_THROW(DateTime::MaxValue.addTicks(1), ArgumentOutOfRangeException);
    EXPECT_THROW(DateTime::MaxValue.addDays(1e30), ArgumentOutOfRangeException);
    EXPECT_THROW(DateTime::fromPosixTime(INT64_MAX), ArgumentOutOfRangeException);
    EXPECT_THROW(DateTime(kPosixEpochTicks - 1).toPosixTime(), ArgumentOutOfRangeException);
    EXPECT_THROW(TimeSpan(INT32_MAX, 0, 0, 0), ArgumentOutOfRangeException);
    EXPECT_THROW(TimeSpan::MaxValue + TimeSpan(1), OverflowException);
    // The lowest value has no positive counterpart.
    EXPECT_THROW(-TimeSpan::MinValue, OverflowException);
}

// Hosts read these in messages: a time a host gave is shown as it would write it, and a time of a file to its
// millisecond, never cut short.
TEST(SecondsText, ShowsATimeToItsDigits) {
    const struct {
        double seconds;
        SecondsDigits digits;
        const char* text;
    } cases[] = {
        {0.1, SecondsDigits::kSignificant, "0.1 s"},
        {1.0 / 24, SecondsDigits::kSignificant, "0.0416666667 s"},
        {-0.04, SecondsDigits::kSignificant, "-0.04 s"},
        {10, SecondsDigits::kSignificant, "10 s"},
        {std::nan(""), SecondsDigits::kSignificant, "nan s"},
        {1.4, SecondsDigits::kMilliseconds, "1.400 s"},
        {0.0516, SecondsDigits::kMilliseconds, "0.052 s"},
        {1e30, SecondsDigits::kMilliseconds, "1000000000000000019884624838656.000 s"},
    };
    // Significant means up to nine digits, as 1/24 shows, without trailing zeros; milliseconds are
    // rounded, so 0.0516 gives 0.052.
    for (const auto& [seconds, digits, text] : cases) EXPECT_EQ(seconds_text(seconds, digits), text);
    // The largest time has 309 digits before the point.
    const std::string largest = seconds_text(std::numeric_limits<double>::max(), SecondsDigits::kMilliseconds);
    // 309 digits, four characters for .000 and two for the unit.
    EXPECT_EQ(largest.size(), 315u);
    EXPECT_TRUE(largest.starts_with("17976931348623157") && largest.ends_with(".000 s")) << largest;
}

TEST(Random, GivesTheSequenceOfTheSubtractiveMethod) {
    Random random(-1);
    for (const int32_t expected : {787814235, 446536433, 2047446447, 542114668}) EXPECT_EQ(random.next(), expected);
    EXPECT_THROW(Random{INT32_MIN}, OverflowException);

    Random large_seed(INT32_MAX);
    for (int i = 0; i < 1000; ++i) {
        const int32_t value = large_seed.next(3, 7);
        ASSERT_TRUE(value >= 3 && value < 7);
        // The width of this range, 2^32 - 1, does not fit in a signed 32-bit number. The call also
        // moves the sequence on between the checked values.
        large_seed.next(INT32_MIN, INT32_MAX);
    }
}

}  // namespace
}  // namespace kovix

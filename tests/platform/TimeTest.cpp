// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Time.h"
#include "platform/testing/ScopedTimeZone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace
{
using orva::platform::testing::ScopedTimeZone;

// Splits the 64-bit tick count into the low and high 32-bit halves.
FILETIME FromTicks(std::uint64_t ticks)
{
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

std::string Format(const SYSTEMTIME& t)
{
    char text[64];
    // Prints calendar fields with the day of week last. The cases show Sunday as 0 and 1970-01-01
    // as w4.
    std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d.%03d w%d", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, t.wMilliseconds, t.wDayOfWeek);
    return text;
}

// FILETIME ticks (100 ns each) at 1970-01-01 00:00 UTC, as the epoch case below confirms.
constexpr std::uint64_t kUnixEpochTicks = 116'444'736'000'000'000;

std::string LocalOf(std::int64_t unixSeconds, WORD milliseconds = 0)
{
    // The second argument is in nanoseconds, so milliseconds are scaled by 10^6: 250 gives .250.
    FILETIME fileTime = FileTimeFromUnix(unixSeconds, milliseconds * 1'000'000u);
    SYSTEMTIME utc{}, local{};
    EXPECT_TRUE(FileTimeToSystemTime(&fileTime, &utc));
    // A null zone uses the current TZ. The EXPECTs report a failure but still let the fields be
    // formatted.
    EXPECT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local));
    return Format(local);
}
} // namespace

TEST(Time, FileTimeToCalendarFields)
{
    const struct
    {
        std::uint64_t ticks;
        const char* expected;
    } cases[] = {
        {0, "1601-01-01 00:00:00.000 w1"},
        {kUnixEpochTicks, "1970-01-01 00:00:00.000 w4"},
        {kUnixEpochTicks + 951'827'696'789'0000ull, "2000-02-29 12:34:56.789 w2"},
        {kUnixEpochTicks + 4'102'444'799'999'9999ull, "2099-12-31 23:59:59.999 w4"},
        {0x7FFF'FFFF'FFFF'FFFFull, "30828-09-14 02:48:05.477 w4"},
    };
    for (const auto& c : cases)
    {
        const FILETIME fileTime = FromTicks(c.ticks);
        SYSTEMTIME fields{};
        ASSERT_TRUE(FileTimeToSystemTime(&fileTime, &fields)) << c.ticks;
        EXPECT_EQ(Format(fields), c.expected);
    }
    const FILETIME beyond = FromTicks(0x8000'0000'0000'0000ull);
    SYSTEMTIME fields{};
    EXPECT_FALSE(FileTimeToSystemTime(&beyond, &fields));
}

TEST(Time, UnixSecondsConvertBothWays)
{
    const FILETIME epoch = FileTimeFromUnix(0, 0);
    EXPECT_EQ(std::uint64_t{epoch.dwHighDateTime} << 32 | epoch.dwLowDateTime, kUnixEpochTicks);
    const FILETIME later = FileTimeFromUnix(1'700'000'000, 123'456'789);
    // 1'700'000'000 s is 17'000'000'000'000'000 ticks. 123'456'789 ns is 1'234'567 ticks, with the
    // last 89 ns dropped.
    EXPECT_EQ((std::uint64_t{later.dwHighDateTime} << 32 | later.dwLowDateTime) - kUnixEpochTicks,
              17'000'000'001'234'567ull);
    EXPECT_EQ(UnixSecondsFromFileTime(later), 1'700'000'000);
    // Tick 0 is kUnixEpochTicks / 10^7 = 11'644'473'600 seconds before 1970.
    EXPECT_EQ(UnixSecondsFromFileTime(FromTicks(0)), -11'644'473'600);
    // Before 1601 there is no FILETIME: the earliest one is given.
    const FILETIME early = FileTimeFromUnix(-20'000'000'000, 0);
    // Clamped to tick 0, so both halves are zero.
    EXPECT_EQ(early.dwLowDateTime | early.dwHighDateTime, 0u);
}

TEST(Time, LocalTimeFollowsTzAcrossDaylightSavingChanges)
{
    {
        // Central Europe: +1, +2 in summer, from the last Sunday of March 01:00 UTC to
        // the last Sunday of October 01:00 UTC.
        ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
        const struct
        {
            std::int64_t unixSeconds;
            const char* expected;
        } cases[] = {
            {1'705'320'000, "2024-01-15 13:00:00.250 w1"}, // winter
            {1'721'044'800, "2024-07-15 14:00:00.250 w1"}, // summer
            {1'711'846'799, "2024-03-31 01:59:59.250 w0"}, // last second before the change
            {1'711'846'800, "2024-03-31 03:00:00.250 w0"}, // first second after it
            {1'729'990'799, "2024-10-27 02:59:59.250 w0"}, // still summer time
            {1'729'990'800, "2024-10-27 02:00:00.250 w0"}, // back to winter time
        };
        // Each case adds 250 ms, which must appear unchanged in the local fields.
        for (const auto& c : cases)
            EXPECT_EQ(LocalOf(c.unixSeconds, 250), c.expected) << c.unixSeconds;
    }
    {
        // A change of TZ between calls takes effect; the date moves back a day.
        ScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
        EXPECT_EQ(LocalOf(1'704'078'000), "2023-12-31 22:00:00.000 w0");
    }
    {
        // The same instant in UTC reads five hours later than under EST, on the next day.
        ScopedTimeZone zone("UTC0");
        EXPECT_EQ(LocalOf(1'704'078'000), "2024-01-01 03:00:00.000 w1");
    }
}

TEST(Time, LocalTimeRefusesInvalidFieldsAndZones)
{
    SYSTEMTIME local{};
    // Fields are year, month, day of week, day, hour, minute, second, milliseconds; 2024 has no
    // February 30.
    const SYSTEMTIME february30{2024, 2, 0, 30, 0, 0, 0, 0};
    EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(nullptr, &february30, &local));
    const SYSTEMTIME valid{2024, 2, 0, 29, 0, 0, 0, 0};
    // The valid case passes with day of week 0, so that field is not checked against the date.
    EXPECT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &valid, &local));
    // A non-null zone pointer is refused here.
    EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(reinterpret_cast<const TIME_ZONE_INFORMATION*>(&valid), &valid,
                                                 &local));
}

TEST(Time, LocalFieldsConvertBackToUtc)
{
    ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const struct
    {
        SYSTEMTIME local;
        const char* universal;
    } cases[] = {
        {{2024, 1, 0, 15, 0, 0, 0, 0}, "2024-01-14 23:00:00.000 w0"},      // winter, the day before
        {{2024, 7, 0, 15, 14, 0, 0, 250}, "2024-07-15 12:00:00.250 w1"},   // summer
        {{2024, 3, 0, 31, 2, 30, 0, 0}, "2024-03-31 01:30:00.000 w0"},     // skipped: moved forward
        {{2024, 10, 0, 27, 2, 30, 0, 0}, "2024-10-27 00:30:00.000 w0"},    // repeated: the first
        {{1601, 1, 0, 1, 0, 0, 0, 0}, nullptr},                            // before 1601 in UTC
    };
    for (const auto& c : cases)
    {
        SYSTEMTIME universal{};
        const BOOL converted = TzSpecificLocalTimeToSystemTime(nullptr, &c.local, &universal);
        EXPECT_EQ(converted != FALSE, c.universal != nullptr) << Format(c.local);
        if (converted && c.universal)
        {
            EXPECT_EQ(Format(universal), c.universal);
        }
    }
    const SYSTEMTIME february30{2024, 2, 0, 30, 0, 0, 0, 0};
    SYSTEMTIME universal{};
    EXPECT_FALSE(TzSpecificLocalTimeToSystemTime(nullptr, &february30, &universal));
}

TEST(Time, CalendarFieldsToFileTimeAndNow)
{
    const SYSTEMTIME epoch{1970, 1, 4, 1, 0, 0, 0, 0};
    FILETIME fileTime{};
    ASSERT_TRUE(SystemTimeToFileTime(&epoch, &fileTime));
    EXPECT_EQ(std::uint64_t{fileTime.dwHighDateTime} << 32 | fileTime.dwLowDateTime, kUnixEpochTicks);
    const SYSTEMTIME first{1601, 1, 1, 1, 0, 0, 0, 1};
    ASSERT_TRUE(SystemTimeToFileTime(&first, &fileTime));
    // One millisecond after tick 0 is 10'000 ticks.
    EXPECT_EQ(std::uint64_t{fileTime.dwHighDateTime} << 32 | fileTime.dwLowDateTime, 10'000u);
    const SYSTEMTIME bad{2023, 2, 0, 29, 0, 0, 0, 0};
    // 2023 is not a leap year, so February 29 is refused.
    EXPECT_FALSE(SystemTimeToFileTime(&bad, &fileTime));

    GetSystemTimeAsFileTime(&fileTime);
    // Now, in Unix seconds, must be within two seconds of std::time.
    EXPECT_NEAR(static_cast<double>(UnixSecondsFromFileTime(fileTime)), static_cast<double>(std::time(nullptr)), 2.0);
}

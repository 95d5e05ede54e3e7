// SPDX-License-Identifier: GPL-3.0-or-later
// FILETIME (100 ns ticks since 1601-01-01 UTC) to calendar fields, and UTC to the
// machine's local time. Calendar arithmetic is done on day numbers (proleptic Gregorian,
// as Windows counts), so it covers the whole FILETIME range whatever time_t can hold;
// only the local-time step goes through the C library, which knows the zone's rules.
#include "platform/Time.h"

#include "platform/LastError.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <optional>
#include <algorithm>

namespace
{
// FILETIME ticks are 100 ns long, which gives ten million per second.
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;
// From 1601-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochDays = 134'774;
// 134,774 days times 86,400 gives 11,644,473,600 seconds between the two epochs.
constexpr std::int64_t kUnixEpochSeconds = kUnixEpochDays * kSecondsPerDay;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day)
{
    // Years are counted from March, so the leap day ends the year and January and February belong
    // to the year before. For example, 2000-03-01 gives era 5, yearOfEra 0, dayOfYear 0, and 5 *
    // 146097 - 719468 = 11017.
    year -= month <= 2;
    // The division is floored for negative years, so era -1 covers years -400 through -1.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// The inverse of DaysFromCivil.
void CivilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day)
{
    // Adding 719,468 moves day 0 to 0000-03-01, the start of era 0; each 400-year era then spans
    // 146,097 days.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    // Subtracting the leap days so far (every fourth year, less centuries, plus the 400th) leaves
    // the year within the era, 0 to 399.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months are numbered from March as 0. For example, dayOfYear 306 gives shiftedMonth 10, then
    // day 306 - 306 + 1 = 1 and month 1, which is January 1.
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2);
}

bool IsValid(const SYSTEMTIME& time)
{
    static const unsigned kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Only years 1601 to 30827 and real calendar days pass. For example, 1900-02-29 fails because
    // 1900 is divisible by 100 but not by 400.
    if (time.wYear < 1601 || time.wYear > 30827 || time.wMonth < 1 || time.wMonth > 12)
        return false;
    const bool leap = (time.wYear % 4 == 0 && time.wYear % 100 != 0) || time.wYear % 400 == 0;
    const unsigned daysInMonth = kDaysInMonth[time.wMonth - 1] + (time.wMonth == 2 && leap);
    return time.wDay >= 1 && time.wDay <= daysInMonth && time.wHour < 24 && time.wMinute < 60 &&
           time.wSecond < 60 && time.wMilliseconds < 1000;
}

// Whole seconds since 1970-01-01 of the fields, read as UTC.
std::int64_t UnixSecondsOf(const SYSTEMTIME& time)
{
    // Milliseconds and wDayOfWeek are not read here; callers carry the milliseconds separately.
    return DaysFromCivil(time.wYear, time.wMonth, time.wDay) * kSecondsPerDay + time.wHour * 3600 +
           time.wMinute * 60 + time.wSecond;
}

BOOL Fail()
{
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}
} // namespace

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime)
{
    const std::uint64_t ticks = std::uint64_t{fileTime->dwHighDateTime} << 32 | fileTime->dwLowDateTime;
    // Rejecting ticks above INT64_MAX keeps the signed division and remainder below nonnegative.
    if (ticks > static_cast<std::uint64_t>(INT64_MAX))
        return Fail();
    const std::int64_t seconds = static_cast<std::int64_t>(ticks) / kTicksPerSecond;
    const std::int64_t daysSince1601 = seconds / kSecondsPerDay;
    const std::int64_t secondOfDay = seconds % kSecondsPerDay;
    std::int64_t year;
    unsigned month, day;
    // Moving the day count to the 1970 epoch lets it reuse CivilFromDays. For example, 0 ticks
    // give day -134,774, which is 1601-01-01.
    CivilFromDays(daysSince1601 - kUnixEpochDays, year, month, day);
    systemTime->wYear = static_cast<WORD>(year);
    systemTime->wMonth = static_cast<WORD>(month);
    systemTime->wDay = static_cast<WORD>(day);
    // 1601-01-01 was a Monday; 0 is Sunday.
    systemTime->wDayOfWeek = static_cast<WORD>((daysSince1601 + 1) % 7);
    systemTime->wHour = static_cast<WORD>(secondOfDay / 3600);
    systemTime->wMinute = static_cast<WORD>(secondOfDay / 60 % 60);
    systemTime->wSecond = static_cast<WORD>(secondOfDay % 60);
    // The remainder keeps the ticks within the second, and dividing by 10,000 ticks per
    // millisecond truncates anything finer.
    systemTime->wMilliseconds = static_cast<WORD>(static_cast<std::int64_t>(ticks) % kTicksPerSecond / 10'000);
    return TRUE;
}

BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* timeZone, const SYSTEMTIME* universalTime,
                                     SYSTEMTIME* localTime)
{
    // Only a null zone, read through the C library as the machine's local zone, is handled. Any
    // TIME_ZONE_INFORMATION fails with ERROR_INVALID_PARAMETER.
    if (timeZone || !IsValid(*universalTime))
        return Fail();
    const time_t seconds = static_cast<time_t>(UnixSecondsOf(*universalTime));
    // localtime_r need not look at TZ again after the first call; tzset makes a changed
    // TZ count.
    tzset();
    tm local{};
    // The year check keeps the result within what IsValid accepts. For example, UTC 1601-01-01
    // 00:30 in a zone west of UTC falls in 1600 and fails.
    if (!localtime_r(&seconds, &local) || local.tm_year + 1900 < 1601 || local.tm_year + 1900 > 30827)
        return Fail();
    localTime->wYear = static_cast<WORD>(local.tm_year + 1900);
    localTime->wMonth = static_cast<WORD>(local.tm_mon + 1);
    localTime->wDay = static_cast<WORD>(local.tm_mday);
    localTime->wDayOfWeek = static_cast<WORD>(local.tm_wday);
    localTime->wHour = static_cast<WORD>(local.tm_hour);
    localTime->wMinute = static_cast<WORD>(local.tm_min);
    localTime->wSecond = static_cast<WORD>(local.tm_sec);
    // Zone offsets are whole seconds here, so the milliseconds carry over unchanged.
    localTime->wMilliseconds = universalTime->wMilliseconds;
    return TRUE;
}

BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* timeZone, const SYSTEMTIME* localTime,
                                     SYSTEMTIME* universalTime)
{
    if (timeZone || !IsValid(*localTime))
        return Fail();
    tzset();
    tm fields{};
    fields.tm_year = localTime->wYear - 1900;
    fields.tm_mon = localTime->wMonth - 1;
    fields.tm_mday = localTime->wDay;
    fields.tm_hour = localTime->wHour;
    fields.tm_min = localTime->wMinute;
    fields.tm_sec = localTime->wSecond;
    // The C library picks either reading of a repeated local time: try both, and keep the
    // earlier of those that really show these fields. A skipped time has no such reading;
    // the library's own answer (moved forward) stands.
    std::optional<time_t> earliest;
    // In an autumn repeated hour, both tm_isdst values show the same fields an hour apart, and the
    // smaller result, the daylight reading, is kept.
    for (int daylight : {0, 1})
    {
        tm trial = fields;
        trial.tm_isdst = daylight;
        errno = 0;
        const time_t seconds = mktime(&trial);
        tm shown{};
        // A result of -1 counts only when errno stayed 0, since -1 is also a real time. The round
        // trip through localtime_r rejects a daylight guess that mktime had to move.
        if ((seconds != static_cast<time_t>(-1) || errno == 0) && localtime_r(&seconds, &shown) &&
            shown.tm_year == fields.tm_year && shown.tm_mon == fields.tm_mon && shown.tm_mday == fields.tm_mday &&
            shown.tm_hour == fields.tm_hour && shown.tm_min == fields.tm_min && shown.tm_sec == fields.tm_sec)
            earliest = earliest ? std::min(*earliest, seconds) : seconds;
    }
    // Only a skipped local time reaches this point, because no trial reproduced its fields.
    if (!earliest)
    {
        tm trial = fields;
        trial.tm_isdst = -1;
        errno = 0;
        earliest = mktime(&trial);
        if (*earliest == static_cast<time_t>(-1) && errno != 0)
            return Fail();
    }
    const time_t seconds = *earliest;
    // IsValid caps wMilliseconds at 999, so the nanoseconds fit in 32 bits.
    const FILETIME fileTime = FileTimeFromUnix(seconds, localTime->wMilliseconds * 1'000'000u);
    // FileTimeFromUnix turns times before 1601 into 0 ticks, so they are refused here rather than
    // read as 1601-01-01.
    if (seconds < -kUnixEpochSeconds || !FileTimeToSystemTime(&fileTime, universalTime))
        return Fail();
    // The final check refuses a UTC result past year 30827.
    return IsValid(*universalTime) ? TRUE : Fail();
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime)
{
    if (!IsValid(*systemTime))
        return Fail();
    *fileTime = FileTimeFromUnix(UnixSecondsOf(*systemTime), systemTime->wMilliseconds * 1'000'000u);
    return TRUE;
}

void GetSystemTimeAsFileTime(FILETIME* fileTime)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    *fileTime = FileTimeFromUnix(now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec));
}

// Seconds before 1601 give 0 ticks, and seconds past the 64-bit tick range saturate at INT64_MAX.
// Nanoseconds are taken modulo one second and truncated to 100 ns; for example, seconds 0 with
// 1,234,567 ns give 116,444,736,000,000,000 + 12,345 ticks.
FILETIME FileTimeFromUnix(std::int64_t seconds, std::uint32_t nanoseconds)
{
    std::int64_t ticks = 0;
    if (seconds >= -kUnixEpochSeconds)
    {
        const std::int64_t since1601 = seconds + kUnixEpochSeconds;
        // The bound leaves room for up to 9,999,999 sub-second ticks, so the sum cannot overflow.
        ticks = since1601 > (INT64_MAX - 9'999'999) / kTicksPerSecond
                    ? INT64_MAX
                    : since1601 * kTicksPerSecond + static_cast<std::int64_t>(nanoseconds % 1'000'000'000 / 100);
    }
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32)};
}

std::int64_t UnixSecondsFromFileTime(const FILETIME& fileTime)
{
    const std::uint64_t ticks = std::uint64_t{fileTime.dwHighDateTime} << 32 | fileTime.dwLowDateTime;
    // Sub-second ticks are dropped. FILETIMEs before 1970 give negative seconds; for example, 0
    // ticks give -11,644,473,600.
    return static_cast<std::int64_t>(ticks / kTicksPerSecond) - kUnixEpochSeconds;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Time conversion. FILETIME counts 100 ns since 1601-01-01 UTC; the local time zone is
// the machine's, and TZ is honoured.
#pragma once

#include "platform/WinTypes.h"

struct TIME_ZONE_INFORMATION;

// FALSE (ERROR_INVALID_PARAMETER) for a time above 0x7FFFFFFFFFFFFFFF, as on Windows.
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);
// Only a null time zone (the current one) is supported. FALSE (ERROR_INVALID_PARAMETER)
// for a zone, or for fields that are not a date and time of the years 1601 to 30827
// (wDayOfWeek is not read). Milliseconds are carried over.
BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* timeZone, const SYSTEMTIME* universalTime,
                                     SYSTEMTIME* localTime);
// The inverse: local calendar fields of the machine's zone to UTC. Only a null time zone
// is supported. A local time that occurs twice (the hour repeated when daylight saving
// ends) is taken at its first occurrence; one that does not occur (the hour skipped when
// it starts) is moved forward by the gap. FALSE (ERROR_INVALID_PARAMETER) as above.
BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* timeZone, const SYSTEMTIME* localTime,
                                     SYSTEMTIME* universalTime);
// Calendar fields (UTC) to FILETIME; FALSE (ERROR_INVALID_PARAMETER) for fields that are
// not a date and time of the years 1601 to 30827.
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime);
// The current time, UTC.
void GetSystemTimeAsFileTime(FILETIME* fileTime);

// Seconds since the Unix epoch (with nanoseconds) to FILETIME and back. Times before 1601
// give FILETIME 0; nanoseconds below 100 are dropped.
FILETIME FileTimeFromUnix(std::int64_t seconds, std::uint32_t nanoseconds);
std::int64_t UnixSecondsFromFileTime(const FILETIME& fileTime);

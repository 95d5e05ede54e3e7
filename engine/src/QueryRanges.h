// SPDX-License-Identifier: GPL-3.0-or-later
// QueryRanges: the values of the size: and dm: filters, from their text to the range of
// sizes or last-write times they stand for.
//
// Both take a comparison or a range:
//   size:10mb  size:=0  size:>10mb  size:>=1kb  size:<100  size:<=1.5gb  size:1kb..5mb
//   size:1kb..  size:..5mb
//   dm:2024  dm:2024-06  dm:2024-06-01  dm:>=2024-06-01  dm:<2024  dm:2023..2024-03
//   dm:2024..  dm:..2024-03
//   dm:today  dm:yesterday  dm:thisweek  dm:lastweek  dm:thismonth  dm:lastmonth
//   dm:thisyear  dm:lastyear
// Sizes are bytes, or b/kb/mb/gb/tb (also k/m/g/t), 1024-based, letter case free, with
// a fraction allowed ("1.5mb" is 1572864 bytes; what is below a byte is dropped). Both
// ends of a range are included; a range with one end left out is open on that side
// ("1kb.." is ">=1kb"), and ".." alone is refused.
//
// A date is a whole year, month or day (or a named one) in local time, the time the date
// column shows: dm:2024-06 is every time from 2024-06-01 00:00 to 2024-07-01 00:00 on
// the machine's clock, ">D" begins after D's period and "<=D" ends with it, and D1..D2
// runs from D1's start to D2's end ("D.." from D's start on, "..D" up to D's end). Weeks
// begin on Monday, as a Chinese (zh_CN) calendar shows them: "lastweek" runs from the
// Monday before this week's to this week's. The range is turned into UTC FILETIME ticks
// once, so the scan compares two numbers per entry; an entry whose time is unknown (0)
// is in no range.
//
// Example: "dm:>=2024-06-01" in UTC+8 gives low = 2024-05-31 16:00 UTC, high = the end
// of time.
#pragma once

#include "platform/WinTypes.h"

#include <string_view>

namespace orva::engine
{
// An inclusive range; low > high matches nothing.
struct ValueRange
{
    ULONGLONG low = 0;
    ULONGLONG high = ~ULONGLONG{0};
};

// A dm: range: `ticks` for the scan, and the same range in local calendar fields as the
// user wrote it, [from, until), where a wYear of 0 leaves that end open.
struct DateRange
{
    ValueRange ticks;
    SYSTEMTIME from{};
    SYSTEMTIME until{};
};

// True with the range `text` (a size: value) means; false with `errorAt` the offset in
// `text` of what is not a size.
bool ParseSizeRange(std::u16string_view text, ValueRange& range, size_t& errorAt);

// The same for a dm: value, in the machine's time zone at the time of the call.
bool ParseDateRange(std::u16string_view text, DateRange& range, size_t& errorAt);
} // namespace orva::engine

// SPDX-License-Identifier: GPL-3.0-or-later
#include "QueryRanges.h"

#include "platform/Time.h"

#include <array>
#include <optional>

namespace orva::engine
{
namespace
{
constexpr ULONGLONG kMax = ~ULONGLONG{0};

enum class Comparison
{
    Equal,
    Greater,
    GreaterOrEqual,
    Less,
    LessOrEqual,
};

// Folds only ASCII 'A' to 'Z'; every other unit, including non-ASCII letters, is compared as
// written.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Only `text` is lowered, so `word` must be given in lower case: "KB" matches "kb", but nothing
// matches a `word` holding capitals.
bool SameWord(std::u16string_view text, std::u16string_view word)
{
    if (text.size() != word.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (Lower(text[i]) != word[i])
            return false;
    }
    return true;
}

// A leading comparison, consumed from `text`; Equal when there is none.
Comparison TakeComparison(std::u16string_view& text)
{
    const auto take = [&](std::u16string_view sign, Comparison comparison) -> std::optional<Comparison> {
        if (!text.starts_with(sign))
            return std::nullopt;
        text.remove_prefix(sign.size());
        return comparison;
    };
    // Two-character signs are tried before one-character ones; otherwise ">=5" would take ">" and
    // leave "=5", which the value parser refuses.
    for (const auto& [sign, comparison] :
         std::array<std::pair<std::u16string_view, Comparison>, 5>{{{u">=", Comparison::GreaterOrEqual},
                                                                     {u"<=", Comparison::LessOrEqual},
                                                                     {u">", Comparison::Greater},
                                                                     {u"<", Comparison::Less},
                                                                     {u"=", Comparison::Equal}}})
    {
        if (auto taken = take(sign, comparison))
            return *taken;
    }
    // With no sign the text is left untouched, so "5mb" reads as an exact value.
    return Comparison::Equal;
}

// Reads "[comparison]value" or "value..value", either end of which may be left out
// ("1kb.." is ">=1kb", "..5mb" is "<=5mb"; ".." alone is refused): `parse(piece, offset)`
// gives a value, or nullopt after noting where it failed; `combine(comparison, value)` or
// `span(low, high)` makes the range.
template <typename Value, typename Parse, typename Combine, typename Span>
bool ParseRange(std::u16string_view text, const Parse& parse, const Combine& combine, const Span& span)
{
    std::u16string_view rest = text;
    const Comparison comparison = TakeComparison(rest);
    // Units the sign used up, so positions reported by `parse` count from the start of the whole
    // text: in ">=5x" the value starts at 2.
    const size_t offset = text.size() - rest.size();
    const size_t dots = rest.find(u"..");
    // A comparison or a leading '=' sends everything after it to `parse` as one value, so ">1..5"
    // is not read as a range and fails inside `parse`.
    if (comparison != Comparison::Equal || text.starts_with(u'=') || dots == std::u16string_view::npos)
    {
        const std::optional<Value> value = parse(rest, offset);
        return value && combine(comparison, *value);
    }
    // "..5mb": the high end is parsed from two units in. ".." alone reaches neither this branch
    // nor the next and fails below, on its empty low end.
    if (dots == 0 && rest.size() > 2)
    {
        const std::optional<Value> high = parse(rest.substr(2), offset + 2);
        return high && combine(Comparison::LessOrEqual, *high);
    }
    // "1kb..": the dots end the text, so only a low end is given.
    if (dots != 0 && dots + 2 == rest.size())
    {
        const std::optional<Value> low = parse(rest.substr(0, dots), offset);
        return low && combine(Comparison::GreaterOrEqual, *low);
    }
    // Both ends: the low end is parsed first, so when both are bad, `errorAt` points into the low
    // one.
    const std::optional<Value> low = parse(rest.substr(0, dots), offset);
    if (!low)
        return false;
    const std::optional<Value> high = parse(rest.substr(dots + 2), offset + dots + 2);
    return high && span(*low, *high);
}

// ---- sizes ----

// Bytes of a size written "digits[.digits][unit]", or nullopt with errorAt set.
std::optional<ULONGLONG> ParseSize(std::u16string_view text, size_t offset, size_t& errorAt)
{
    // Digits before any '.', checked for overflow at each step; an overflow is reported at the
    // start of the piece.
    size_t at = 0;
    ULONGLONG whole = 0;
    while (at < text.size() && IsDigit(text[at]))
    {
        if (__builtin_mul_overflow(whole, 10u, &whole) || __builtin_add_overflow(whole, text[at] - u'0', &whole))
        {
            errorAt = offset;
            return std::nullopt;
        }
        ++at;
    }
    // The fraction is kept as digits over a power of ten: "1.5" gives fraction 5, scale 10.
    ULONGLONG fraction = 0;
    ULONGLONG scale = 1;
    const bool hasWhole = at > 0;
    if (at < text.size() && text[at] == u'.')
    {
        ++at;
        for (; at < text.size() && IsDigit(text[at]); ++at)
        {
            // Digits beyond the 18th cannot change a whole byte of the units below.
            if (scale < 1'000'000'000'000'000'000ull)
            {
                fraction = fraction * 10 + (text[at] - u'0');
                scale *= 10;
            }
        }
    }
    // Refuses a piece with digits on neither side of the '.', such as "", "." or "kb"; "5." and
    // ".5" pass.
    if (!hasWhole && scale == 1)
    {
        errorAt = offset;
        return std::nullopt;
    }
    const std::u16string_view unit = text.substr(at);
    // Binary multiples given as shifts: "k" is 2^10. Names are lower case because SameWord lowers
    // only the text.
    static constexpr std::pair<std::u16string_view, unsigned> kUnits[] = {
        {u"", 0}, {u"b", 0}, {u"k", 10}, {u"kb", 10}, {u"m", 20}, {u"mb", 20},
        {u"g", 30}, {u"gb", 30}, {u"t", 40}, {u"tb", 40}};
    for (const auto& [name, shift] : kUnits)
    {
        if (!SameWord(unit, name))
            continue;
        const ULONGLONG multiplier = ULONGLONG{1} << shift;
        ULONGLONG bytes = 0;
        // fraction < scale, and multiplier * scale may not fit: divide first.
        const unsigned __int128 part = static_cast<unsigned __int128>(fraction) * multiplier / scale;
        if (__builtin_mul_overflow(whole, multiplier, &bytes) ||
            __builtin_add_overflow(bytes, static_cast<ULONGLONG>(part), &bytes))
        {
            errorAt = offset;
            return std::nullopt;
        }
        return bytes;
    }
    // An unknown unit is reported at its first unit: "5xb" fails at offset + 1.
    errorAt = offset + at;
    return std::nullopt;
}

bool SizeRange(Comparison comparison, ULONGLONG value, ValueRange& range)
{
    switch (comparison)
    {
    case Comparison::Equal:
        range = {value, value};
        break;
    case Comparison::Greater:
        // Nothing exceeds kMax, so the range is made empty with low above high; InRange then holds
        // for no size. "<0" below does the same.
        range = value == kMax ? ValueRange{1, 0} : ValueRange{value + 1, kMax};
        break;
    case Comparison::GreaterOrEqual:
        range = {value, kMax};
        break;
    case Comparison::Less:
        range = value == 0 ? ValueRange{1, 0} : ValueRange{0, value - 1};
        break;
    case Comparison::LessOrEqual:
        range = {0, value};
        break;
    }
    return true;
}

// ---- dates ----

// A period of local time: [start, end), both at midnight.
struct Period
{
    SYSTEMTIME start;
    SYSTEMTIME end;
};

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool IsLeap(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must lie in 1..12, since it indexes the table directly.
WORD DaysIn(unsigned year, unsigned month)
{
    static constexpr WORD kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return static_cast<WORD>(kDays[month - 1] + (month == 2 && IsLeap(year)));
}

// Every other field is zero, so the time is midnight and wDayOfWeek is 0.
SYSTEMTIME Date(unsigned year, unsigned month, unsigned day)
{
    SYSTEMTIME date{};
    date.wYear = static_cast<WORD>(year);
    date.wMonth = static_cast<WORD>(month);
    date.wDay = static_cast<WORD>(day);
    return date;
}

// Rolls over month and year ends: 31 December 2024 gives 1 January 2025.
SYSTEMTIME NextDay(const SYSTEMTIME& d)
{
    if (d.wDay < DaysIn(d.wYear, d.wMonth))
        return Date(d.wYear, d.wMonth, d.wDay + 1u);
    return d.wMonth < 12 ? Date(d.wYear, d.wMonth + 1u, 1) : Date(d.wYear + 1u, 1, 1);
}

// 1 March 2024 gives 29 February, because DaysIn counts the leap day.
SYSTEMTIME PreviousDay(const SYSTEMTIME& d)
{
    if (d.wDay > 1)
        return Date(d.wYear, d.wMonth, d.wDay - 1u);
    if (d.wMonth > 1)
        return Date(d.wYear, d.wMonth - 1u, DaysIn(d.wYear, d.wMonth - 1u));
    return Date(d.wYear - 1u, 12, 31);
}

// Only year and month are read; the result is always the first of the next month.
SYSTEMTIME NextMonth(const SYSTEMTIME& d)
{
    return d.wMonth < 12 ? Date(d.wYear, d.wMonth + 1u, 1) : Date(d.wYear + 1u, 1, 1);
}

// Today's date on the machine's clock, with its day of the week (0 is Sunday).
SYSTEMTIME LocalToday()
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    SYSTEMTIME universal{};
    SYSTEMTIME local{};
    // When either conversion fails, the universal date stands in for the local one.
    if (!FileTimeToSystemTime(&now, &universal) || !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local))
        local = universal;
    SYSTEMTIME today = Date(local.wYear, local.wMonth, local.wDay);
    today.wDayOfWeek = local.wDayOfWeek;
    return today;
}

// The clock is read on every call, including for text that names no period.
std::optional<Period> NamedPeriod(std::u16string_view text)
{
    const SYSTEMTIME today = LocalToday();
    if (SameWord(text, u"today"))
        return Period{today, NextDay(today)};
    if (SameWord(text, u"yesterday"))
        return Period{PreviousDay(today), today};
    if (SameWord(text, u"thisweek"))
    {
        SYSTEMTIME monday = today;
        // Weeks start on Monday: (wDayOfWeek + 6) % 7 steps back gives 6 for a Sunday (0), 0 for a
        // Monday and 2 for a Wednesday.
        for (int back = (today.wDayOfWeek + 6) % 7; back > 0; --back)
            monday = PreviousDay(monday);
        SYSTEMTIME next = monday;
        for (int day = 0; day < 7; ++day)
            next = NextDay(next);
        return Period{monday, next};
    }
    if (SameWord(text, u"lastweek"))
    {
        // The recursive call always has a value, since "thisweek" is matched above.
        const Period thisWeek = *NamedPeriod(u"thisweek");
        SYSTEMTIME monday = thisWeek.start;
        for (int day = 0; day < 7; ++day)
            monday = PreviousDay(monday);
        return Period{monday, thisWeek.start};
    }
    const SYSTEMTIME thisMonth = Date(today.wYear, today.wMonth, 1);
    if (SameWord(text, u"thismonth"))
        return Period{thisMonth, NextMonth(thisMonth)};
    if (SameWord(text, u"lastmonth"))
    {
        // In January the previous month is December of the previous year.
        const SYSTEMTIME lastMonth = today.wMonth > 1 ? Date(today.wYear, today.wMonth - 1u, 1) : Date(today.wYear - 1u, 12, 1);
        return Period{lastMonth, thisMonth};
    }
    if (SameWord(text, u"thisyear"))
        return Period{Date(today.wYear, 1, 1), Date(today.wYear + 1u, 1, 1)};
    if (SameWord(text, u"lastyear"))
        return Period{Date(today.wYear - 1u, 1, 1), Date(today.wYear, 1, 1)};
    return std::nullopt;
}

// A number of `minDigits` to `maxDigits` digits at text[at], within [low, high].
std::optional<unsigned> TakeNumber(std::u16string_view text, size_t& at, size_t minDigits, size_t maxDigits,
                                   unsigned low, unsigned high)
{
    unsigned value = 0;
    size_t digits = 0;
    // At most `maxDigits` digits are read; a digit right after them refuses the number, so "20245"
    // is not the year 2024 followed by 5. `at` moves only on success.
    while (at + digits < text.size() && IsDigit(text[at + digits]) && digits < maxDigits)
        value = value * 10 + (text[at + digits++] - u'0');
    if (digits < minDigits || value < low || value > high ||
        (at + digits < text.size() && IsDigit(text[at + digits])))
        return std::nullopt;
    at += digits;
    return value;
}

// "YYYY", "YYYY-MM", "YYYY-MM-DD" or a named day, week, month or year.
std::optional<Period> ParsePeriod(std::u16string_view text, size_t offset, size_t& errorAt)
{
    if (auto named = NamedPeriod(text))
        return named;
    size_t at = 0;
    const auto fail = [&] {
        errorAt = offset + at;
        return std::nullopt;
    };
    // Exactly four digits from 1601 to 9999, so "24" is refused.
    const std::optional<unsigned> year = TakeNumber(text, at, 4, 4, 1601, 9999);
    if (!year)
        return fail();
    // "2024" spans [1 January 2024, 1 January 2025).
    if (at == text.size())
        return Period{Date(*year, 1, 1), Date(*year + 1, 1, 1)};
    // The comma steps back over the unit just read, so "2024/05" is reported at offset + 4, on the
    // '/'.
    if (text[at++] != u'-')
        return --at, fail();
    const std::optional<unsigned> month = TakeNumber(text, at, 1, 2, 1, 12);
    if (!month)
        return fail();
    if (at == text.size())
        return Period{Date(*year, *month, 1), NextMonth(Date(*year, *month, 1))};
    if (text[at++] != u'-')
        return --at, fail();
    // The day's upper limit is that month's length: "2023-02-29" is refused, reported at offset +
    // 8, where the day starts.
    const std::optional<unsigned> day = TakeNumber(text, at, 1, 2, 1, DaysIn(*year, *month));
    if (!day || at != text.size())
        return fail();
    // "2024-02-29" spans [29 February, 1 March).
    return Period{Date(*year, *month, *day), NextDay(Date(*year, *month, *day))};
}

// Local midnight `date` as UTC ticks; nullopt where the zone puts it outside FILETIME's
// calendar (the first hours of 1601 east of Greenwich).
std::optional<ULONGLONG> TicksOf(const SYSTEMTIME& date)
{
    SYSTEMTIME universal{};
    FILETIME fileTime{};
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &date, &universal) || !SystemTimeToFileTime(&universal, &fileTime))
        return std::nullopt;
    // FILETIME's two halves joined into one 64-bit tick count.
    return ULONGLONG{fileTime.dwHighDateTime} << 32 | fileTime.dwLowDateTime;
}

// [from, until) in local fields (wYear 0: open) to the range of ticks; 0 is no time.
bool DateSpan(const SYSTEMTIME& from, const SYSTEMTIME& until, DateRange& range)
{
    range.from = from;
    range.until = until;
    // A range starts as every time but 0, so a record whose time is 0 never falls in a date range.
    range.ticks = ValueRange{1, kMax};
    if (from.wYear != 0)
        range.ticks.low = std::max<ULONGLONG>(TicksOf(from).value_or(1), 1);
    if (until.wYear != 0)
    {
        const std::optional<ULONGLONG> end = TicksOf(until);
        // The end is exclusive, so the last tick is one before it; an end that cannot be converted
        // leaves the range open above, and an end at tick 0 leaves low above high, an empty range.
        range.ticks.high = end ? (*end == 0 ? 0 : *end - 1) : kMax;
    }
    return true;
}

// Strict comparisons exclude the whole period: ">2024" starts on 1 January 2025, and "<=2024-03"
// runs up to 1 April.
bool DatePeriodRange(Comparison comparison, const Period& period, DateRange& range)
{
    const SYSTEMTIME open{};
    switch (comparison)
    {
    case Comparison::Equal:
        return DateSpan(period.start, period.end, range);
    case Comparison::Greater:
        return DateSpan(period.end, open, range);
    case Comparison::GreaterOrEqual:
        return DateSpan(period.start, open, range);
    case Comparison::Less:
        return DateSpan(open, period.start, range);
    case Comparison::LessOrEqual:
        return DateSpan(open, period.end, range);
    }
    return false;
}
} // namespace

bool ParseSizeRange(std::u16string_view text, ValueRange& range, size_t& errorAt)
{
    return ParseRange<ULONGLONG>(
        text, [&](std::u16string_view piece, size_t offset) { return ParseSize(piece, offset, errorAt); },
        [&](Comparison comparison, ULONGLONG value) { return SizeRange(comparison, value, range); },
        [&](ULONGLONG low, ULONGLONG high) {
            // Both ends are inclusive byte counts: "1kb..2kb" is [1024, 2048].
            range = {low, high};
            return true;
        });
}

// `errorAt` is only written on failure, counted from the start of `text`.
bool ParseDateRange(std::u16string_view text, DateRange& range, size_t& errorAt)
{
    return ParseRange<Period>(
        text, [&](std::u16string_view piece, size_t offset) { return ParsePeriod(piece, offset, errorAt); },
        [&](Comparison comparison, const Period& period) { return DatePeriodRange(comparison, period, range); },
        [&](const Period& low, const Period& high) { return DateSpan(low.start, high.end, range); });
}
} // namespace orva::engine

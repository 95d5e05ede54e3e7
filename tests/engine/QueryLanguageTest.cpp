// SPDX-License-Identifier: GPL-3.0-or-later
// The search language: what queries find on a volume of awkward names, how malformed
// queries are refused, and the fast matcher against the straightforward reference on
// generated names, for every operator.
#include "EngineTestSupport.h"

#include "IndexRecords.h"
#include "NameGenerator.h"
#include "QueryParser.h"
#include "QueryReference.h"
#include "RegexLiteral.h"
#include "WorkerThreads.h"
#include "platform/Paths.h"
#include "platform/Time.h"
#include "platform/testing/ScopedTimeZone.h"

#include <algorithm>
#include <chrono>
#include <map>

using namespace orva::enginetest;
namespace pt = orva::platform::testing;

namespace
{
using QueryLanguageTest = EngineFixture;

// Entries by full path below the root ('\'-separated); a trailing '\' marks a folder.
const std::vector<std::u16string> kFixture{
    u"docs\\", u"docs\\2024\\", u"docs\\2024\\2024 Annual Report.pdf", u"docs\\2024\\report-draft.docx",
    u"docs\\2024\\deep\\", u"docs\\2024\\deep\\er\\", u"docs\\2024\\deep\\er\\still\\",
    u"docs\\2024\\deep\\er\\still\\bottom.txt", u"Photos\\", u"Photos\\IMG_0001.JPG", u"Photos\\IMG_0002.jpg",
    u"Photos\\IMG_12.jpg", u"Photos\\img_0003_thumb.jpg", u"Photos\\holiday.png", u"Photos\\holiday_thumb.png",
    u"Photos\\holiday notes.txt", u"R\u00E9sum\u00E9.pdf", u"Re\u0301sume\u0301.docx", u"报告2024.txt",
    u"中文资料.pdf", u"README.txt", u"docs\\readme.TXT", u"readme-folder\\", u"a b.txt", u"say \"hi\".txt",
    u"a|b.txt", u"!important.txt", u"star*name.txt", u"notes.tar.gz", u"noext",
    u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!", u"\u212Aelvin.TXT"};

// Central Europe, with daylight saving: local dates differ from UTC ones by an hour or two.
constexpr char kZone[] = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr ULONGLONG kTicksPerHour = 36'000'000'000ull;

ULONGLONG Ticks(const FILETIME& time) { return ULONGLONG{time.dwHighDateTime} << 32 | time.dwLowDateTime; }

ULONGLONG Utc(WORD year, WORD month, WORD day, WORD hour, WORD minute = 0)
{
    const SYSTEMTIME fields{year, month, 0, day, hour, minute, 0, 0};
    FILETIME time{};
    EXPECT_TRUE(SystemTimeToFileTime(&fields, &time));
    return Ticks(time);
}

// Noon of today's local date, in UTC ticks (under whatever TZ is set).
ULONGLONG LocalNoonToday()
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    SYSTEMTIME universal{}, local{};
    EXPECT_TRUE(FileTimeToSystemTime(&now, &universal));
    EXPECT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local));
    const SYSTEMTIME noon{local.wYear, local.wMonth, 0, local.wDay, 12, 0, 0, 0};
    EXPECT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &noon, &universal));
    FILETIME time{};
    EXPECT_TRUE(SystemTimeToFileTime(&universal, &time));
    return Ticks(time);
}

// The fixture with its sizes and times: folders 0 bytes, files 100, all written
// 2020-01-01 12:00 UTC, but for the entries the size: and dm: cases are about.
std::vector<pt::PathEntry> StampedFixture()
{
    const ULONGLONG today = LocalNoonToday();
    const std::map<std::u16string, std::pair<ULONGLONG, ULONGLONG>> stamps{
        {u"docs\\2024\\2024 Annual Report.pdf", {3 << 20, Utc(2024, 3, 15, 10)}},
        // Local 2024-06-01 00:00 (summer time), still May in UTC.
        {u"docs\\2024\\report-draft.docx", {1024, Utc(2024, 5, 31, 22)}},
        // Local 2024-01-01 00:30, still 2023 in UTC; and local 2023-12-31 23:30.
        {u"docs\\2024\\deep\\er\\still\\bottom.txt", {100, Utc(2023, 12, 31, 23, 30)}},
        {u"Photos\\IMG_0002.jpg", {(1 << 20) + 1, Utc(2023, 12, 31, 22, 30)}},
        {u"Photos\\", {0, Utc(2024, 6, 10, 8)}},
        {u"Photos\\IMG_0001.JPG", {5 << 20, Utc(2019, 7, 1, 8)}},
        {u"Photos\\IMG_12.jpg", {1 << 20, Utc(2020, 1, 1, 12)}},
        {u"Photos\\holiday notes.txt", {0, today}},
        {u"noext", {100, today - 24 * kTicksPerHour}},
    };
    std::vector<pt::PathEntry> entries;
    for (const std::u16string& path : kFixture)
    {
        const auto stamp = stamps.find(path);
        entries.push_back(stamp != stamps.end()
                              ? pt::PathEntry{path, stamp->second.first, stamp->second.second}
                              : pt::PathEntry{path, path.ends_with(u'\\') ? 0u : 100u, Utc(2020, 1, 1, 12)});
    }
    return entries;
}

// A scripted volume holding `entries` under `letter`.
void BuildVolume(COrvaService& service, char letter, const std::vector<pt::PathEntry>& entries)
{
    const std::vector<Entry> records = EntriesFromPaths(entries);
    const DWORD serial = 0x500 + letter;
    pt::AddScriptedVolume(VolumeWith(letter, serial, records));
    ASSERT_TRUE(service.AddVolume(serial, VolumeNameOf(letter).c_str(), 1 << 20, 1 << 16, 0, FALSE));
    ASSERT_EQ(service.CreateDatabase(), records.size());
}

// Every entry of the index as the reference sees it, with the size and time it stores.
std::vector<ReferenceEntry> ReferenceEntries(COrvaService& service)
{
    const std::vector<Row> rows = AllRows(service, service.Query(u"", 0));
    const auto& folders = OrvaServiceTestAccess::FolderResult(service);
    const auto& files = OrvaServiceTestAccess::FileResult(service);
    std::vector<ReferenceEntry> entries;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const bool folder = i < folders.count;
        const orva::engine::NodeView node = folder ? orva::engine::NodeView::OfFolder(folders.pointer[i])
                                                   : orva::engine::NodeView::OfFile(files.pointer[i - folders.count]);
        entries.push_back({rows[i].name, rows[i].path, rows[i].folder, node.Size(), node.LastWriteTime()});
    }
    return entries;
}

std::vector<std::u16string> FoundNames(COrvaService& service, const std::u16string& query)
{
    std::vector<std::u16string> names;
    for (const Row& row : AllRows(service, service.Query(query.c_str(), _QUERY_LANGUAGE)))
        names.push_back(row.name);
    std::sort(names.begin(), names.end());
    return names;
}

// The full paths of what the query finds, folders first, each kind in table order.
std::vector<std::u16string> FoundPaths(COrvaService& service, const std::u16string& query)
{
    std::vector<std::u16string> paths;
    for (const Row& row : AllRows(service, service.Query(query.c_str(), _QUERY_LANGUAGE)))
        paths.push_back(row.path + u'\\' + row.name);
    return paths;
}

// The same by the reference meaning, over `all` in the index's order.
std::vector<std::u16string> ReferencePaths(const std::vector<ReferenceEntry>& all, const std::u16string& query)
{
    orva::engine::QueryNode tree;
    QueryError error;
    EXPECT_TRUE(orva::engine::ParseQuery(query.c_str(), tree, error));
    std::vector<std::u16string> paths;
    for (const ReferenceEntry& entry : all)
    {
        if (ReferenceMatches(tree, entry))
            paths.push_back(entry.folderPath + u'\\' + entry.name);
    }
    return paths;
}

std::vector<std::u16string> Sorted(std::vector<std::u16string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}
} // namespace

TEST_F(QueryLanguageTest, LanguageFindsWhatEachOperatorMeans)
{
    const pt::ScopedTimeZone zone(kZone);
    COrvaService service;
    BuildVolume(service, 'Q', StampedFixture());
    const std::u16string report = u"2024 Annual Report.pdf";
    const std::u16string composed = u"R\u00E9sum\u00E9.pdf";
    const std::u16string decomposed = u"Re\u0301sume\u0301.docx";
    const std::vector<std::u16string> underDocs2024{u"2024",      report,  u"report-draft.docx", u"deep", u"er",
                                                    u"still", u"bottom.txt"};
    const struct
    {
        std::u16string query;
        std::vector<std::u16string> names;
    } cases[] = {
        // Words in any order, quotes keeping spaces together.
        {u"report", {report, u"report-draft.docx"}},
        {u"report 2024", {report}},
        {u"2024   REPORT", {report}},
        {u"\"annual report\"", {report}},
        {u"\"report annual\"", {}},
        {u"\"a b\"", {u"a b.txt"}},
        // Either, not, groups, and OR binding tighter than the space.
        {u"jpg|png", {u"IMG_0001.JPG", u"IMG_0002.jpg", u"IMG_12.jpg", u"img_0003_thumb.jpg", u"holiday.png",
                      u"holiday_thumb.png"}},
        {u"(jpg|png) !thumb", {u"IMG_0001.JPG", u"IMG_0002.jpg", u"IMG_12.jpg", u"holiday.png"}},
        {u"report 2024|draft", {report, u"report-draft.docx"}},
        {u"holiday !(png | jpg)", {u"holiday notes.txt"}},
        {u"!!noext", {u"noext"}},
        // Wildcards over the whole name, case-insensitive; quoted '*' is literal.
        {u"*.JPG", {u"IMG_0001.JPG", u"IMG_0002.jpg", u"IMG_12.jpg", u"img_0003_thumb.jpg"}},
        {u"IMG_????.JPG", {u"IMG_0001.JPG", u"IMG_0002.jpg"}},
        {u"*thumb*", {u"img_0003_thumb.jpg", u"holiday_thumb.png"}},
        {u"holiday", {u"holiday.png", u"holiday_thumb.png", u"holiday notes.txt"}},
        {u"holiday*", {u"holiday.png", u"holiday_thumb.png", u"holiday notes.txt"}},
        {u"h?liday.png", {u"holiday.png"}},
        {u"star\"*\"", {u"star*name.txt"}},
        {u"k*.txt", {u"\u212Aelvin.TXT"}},
        {u"*KELVIN.txt", {u"\u212Aelvin.TXT"}},
        {u"regex:^kelvin\\.", {u"\u212Aelvin.TXT"}},
        // Paths, with either separator; a folder's own path and everything below it.
        {u"docs\\2024", underDocs2024},
        {u"docs/2024 ext:pdf", {report}},
        {u"still\\bottom", {u"bottom.txt"}},
        {u"q:\\readme", {u"README.txt", u"readme-folder"}},
        {u"*docs\\*\\bottom.txt", {u"bottom.txt"}},
        // Filters.
        {u"ext:pdf;docx", {report, u"report-draft.docx", composed, decomposed, u"中文资料.pdf"}},
        {u"ext:.GZ", {u"notes.tar.gz"}},
        {u"ext:tar", {}},
        {u"folder:", {u"docs", u"2024", u"deep", u"er", u"still", u"Photos", u"readme-folder"}},
        {u"folder:readme", {u"readme-folder"}},
        {u"file:readme", {u"README.txt", u"readme.TXT"}},
        {u"case:README", {u"README.txt"}},
        {u"case:*.TXT", {u"readme.TXT", u"\u212Aelvin.TXT"}},
        {u"regex:^IMG_\\d{4}\\.jpg$", {u"IMG_0001.JPG", u"IMG_0002.jpg"}},
        {u"case:regex:^IMG_\\d{4}\\.jpg$", {u"IMG_0002.jpg"}},
        {u"(regex:^(a|b)\\Wb txt)", {u"a b.txt", u"a|b.txt"}},
        // Sizes, 1024-based, of files only; both ends of a range included.
        {u"size:>1mb", {report, u"IMG_0001.JPG", u"IMG_0002.jpg"}},
        {u"size:>=1MB", {report, u"IMG_0001.JPG", u"IMG_0002.jpg", u"IMG_12.jpg"}},
        {u"size:1m", {u"IMG_12.jpg"}},
        {u"size:0", {u"holiday notes.txt"}},
        {u"size:=0", {u"holiday notes.txt"}},
        {u"size:<100", {u"holiday notes.txt"}},
        {u"size:1kb..2mb", {u"report-draft.docx", u"IMG_12.jpg", u"IMG_0002.jpg"}},
        {u"size:1.5mb..3mb", {report}},
        {u"size:2mb..", {report, u"IMG_0001.JPG"}},
        {u"size:..0", {u"holiday notes.txt"}},
        {u"folder: size:<=1gb", {}},
        {u"docs\\2024 size:>1mb", {report}},
        // Dates in local time: the boundaries fall where the zone puts midnight.
        {u"dm:2024", {report, u"report-draft.docx", u"bottom.txt", u"Photos"}},
        {u"dm:2023", {u"IMG_0002.jpg"}},
        {u"dm:2024-06", {u"report-draft.docx", u"Photos"}},
        {u"dm:2024-6-1", {u"report-draft.docx"}},
        {u"dm:<2024-06 ext:pdf;docx", {report, composed, decomposed, u"中文资料.pdf"}},
        {u"dm:>=2024-06-01", {u"report-draft.docx", u"Photos", u"holiday notes.txt", u"noext"}},
        {u"dm:>2024-06-01", {u"Photos", u"holiday notes.txt", u"noext"}},
        {u"dm:<=2019 file:", {u"IMG_0001.JPG"}},
        {u"dm:2023..2024-03", {u"IMG_0002.jpg", u"bottom.txt", report}},
        {u"dm:2024-06..", {u"report-draft.docx", u"Photos", u"holiday notes.txt", u"noext"}},
        {u"dm:..2019", {u"IMG_0001.JPG"}},
        {u"dm:today", {u"holiday notes.txt"}},
        {u"DM:Yesterday", {u"noext"}},
        {u"dm:today|dm:yesterday|size:>4mb", {u"holiday notes.txt", u"noext", u"IMG_0001.JPG"}},
        // Both normal forms, Chinese, names holding the language's own characters.
        {u"r\u00E9sum\u00E9", {composed, decomposed}},
        {u"RE\u0301SUME\u0301", {composed, decomposed}},
        {u"报告", {u"报告2024.txt"}},
        {u"\"a|b\"", {u"a|b.txt"}},
        {u"\"!important\"", {u"!important.txt"}},
        {u"wow! \"say \"\"hi\"\"\"", {}},
        {u"\"say \"\"hi\"\"\"", {u"say \"hi\".txt"}},
        {u"aaaaaaaaaa!", {u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!"}},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(Utf8(test.query));
        EXPECT_EQ(FoundNames(service, test.query), Sorted(test.names));
        EXPECT_EQ(service.GetQueryError().code, QueryErrorCode::None);
    }
    // Whitespace alone, like the empty query, finds everything.
    EXPECT_EQ(service.Query(u"  ", _QUERY_LANGUAGE), kFixture.size());
}

TEST_F(QueryLanguageTest, LanguageRefusesMalformedQueriesSayingWhereAndWhy)
{
    COrvaService service;
    BuildVolume(service, 'Q', StampedFixture());
    const struct
    {
        std::u16string query;
        QueryErrorCode code;
        DWORD position;
    } cases[] = {
        {u"report \"annual", QueryErrorCode::UnclosedQuote, 7},
        {u"x regex:\"(a", QueryErrorCode::UnclosedQuote, 8},
        {u"a (jpg|png", QueryErrorCode::UnclosedParenthesis, 2},
        {u"((a) b", QueryErrorCode::UnclosedParenthesis, 0},
        {u") jpg", QueryErrorCode::UnexpectedParenthesis, 0},
        {u"a (b))", QueryErrorCode::UnexpectedParenthesis, 5},
        {u"a |", QueryErrorCode::MissingTerm, 3},
        {u"| a", QueryErrorCode::MissingTerm, 0},
        {u"a !", QueryErrorCode::MissingTerm, 3},
        {u"()", QueryErrorCode::MissingTerm, 1},
        {u"size:>abc", QueryErrorCode::BadSize, 6},
        {u"size:10xb", QueryErrorCode::BadSize, 7},
        {u"size:..", QueryErrorCode::BadSize, 5},
        {u"size:1kb...", QueryErrorCode::BadSize, 10},
        {u"size:>1kb..", QueryErrorCode::BadSize, 7},
        {u"size:99999999tb", QueryErrorCode::BadSize, 5},
        {u"size:", QueryErrorCode::MissingValue, 0},
        {u"dm:2024-13", QueryErrorCode::BadDate, 8},
        {u"dm:2023-02-29", QueryErrorCode::BadDate, 11},
        {u"dm:>", QueryErrorCode::BadDate, 4},
        {u"dm:24", QueryErrorCode::BadDate, 3},
        {u"dm:2024/06", QueryErrorCode::BadDate, 7},
        {u"dm:..", QueryErrorCode::BadDate, 3},
        {u"dm:lastweeks", QueryErrorCode::BadDate, 3},
        {u"a (dm:2024-06-01x)", QueryErrorCode::BadDate, 16},
        {u"zz:1", QueryErrorCode::UnknownFilter, 0},
        {u"a foo:bar", QueryErrorCode::UnknownFilter, 2},
        {u"ext:", QueryErrorCode::MissingValue, 0},
        {u"ext:;;", QueryErrorCode::MissingValue, 0},
        {u"case:", QueryErrorCode::MissingValue, 0},
        {u"regex:", QueryErrorCode::MissingValue, 0},
        {u"regex:(a", QueryErrorCode::BadRegex, 8},
        {u"中文 regex:a{2,1}", QueryErrorCode::BadRegex, 14},
        // Catastrophic backtracking on "aaa...a!" is cut by the step limit, not waited out.
        {u"regex:^(a+)+$", QueryErrorCode::RegexTooComplex, 6},
    };
    // Nesting is cut where it passes the limit, before the stack runs out.
    const std::u16string deepGroups(100000, u'(');
    const std::u16string deepNots = u"a " + std::u16string(100000, u'!') + u"b";
    std::u16string deepFilters = u"x ";
    for (int i = 0; i < 4000; ++i)
        deepFilters += u"case:";
    deepFilters += u"y";
    const struct
    {
        std::u16string query;
        DWORD position;
    } deep[] = {{deepGroups, 100}, {deepNots, 102}, {deepFilters, 502}};
    for (const auto& test : deep)
    {
        EXPECT_EQ(service.Query(test.query.c_str(), _QUERY_LANGUAGE), 0u);
        EXPECT_EQ(service.GetQueryError().code, QueryErrorCode::NestedTooDeep);
        EXPECT_EQ(service.GetQueryError().position, test.position);
    }
    service.Query(u"report", _QUERY_LANGUAGE);
    for (const auto& test : cases)
    {
        SCOPED_TRACE(Utf8(test.query));
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(service.Query(test.query.c_str(), _QUERY_LANGUAGE), 0u);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_EQ(service.GetQueryError().code, test.code);
        EXPECT_EQ(service.GetQueryError().position, test.position);
        EXPECT_FALSE(service.GetResultItem(0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr));
    }
    service.Query(u"regex:(a", _QUERY_LANGUAGE);
    EXPECT_FALSE(service.GetQueryError().detail.empty());
    // The next good query clears the refusal.
    EXPECT_EQ(service.Query(u"report", _QUERY_LANGUAGE), 2u);
    EXPECT_EQ(service.GetQueryError().code, QueryErrorCode::None);
}

// The named periods around today, in local calendar fields: a week runs from Monday to
// Monday, a month and a year from their first day to the next one's; the last one ends
// where this one begins.
TEST_F(QueryLanguageTest, LanguageNamesPeriodsAroundToday)
{
    const pt::ScopedTimeZone zone(kZone);
    const auto parsed = [](const char16_t* query) {
        orva::engine::QueryNode tree;
        QueryError error;
        EXPECT_TRUE(orva::engine::ParseQuery(query, tree, error));
        return tree.dates;
    };
    const auto day = [](const SYSTEMTIME& date) {
        FILETIME time{};
        EXPECT_TRUE(SystemTimeToFileTime(&date, &time));
        return static_cast<long long>(Ticks(time) / (24 * kTicksPerHour));
    };
    const auto weekday = [](SYSTEMTIME date) {
        FILETIME time{};
        EXPECT_TRUE(SystemTimeToFileTime(&date, &time));
        EXPECT_TRUE(FileTimeToSystemTime(&time, &date));
        return date.wDayOfWeek;
    };
    const FILETIME noon{static_cast<DWORD>(LocalNoonToday()), static_cast<DWORD>(LocalNoonToday() >> 32)};
    SYSTEMTIME universal{}, today{};
    ASSERT_TRUE(FileTimeToSystemTime(&noon, &universal));
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &universal, &today));
    today.wHour = 0;

    const auto todays = parsed(u"dm:today");
    EXPECT_EQ(day(todays.from), day(today));
    EXPECT_EQ(day(todays.until), day(today) + 1);
    const auto yesterday = parsed(u"dm:yesterday");
    EXPECT_EQ(day(yesterday.from), day(today) - 1);
    EXPECT_EQ(day(yesterday.until), day(today));
    const auto week = parsed(u"dm:thisweek");
    EXPECT_EQ(weekday(week.from), 1);
    EXPECT_EQ(day(week.until) - day(week.from), 7);
    EXPECT_LE(day(week.from), day(today));
    EXPECT_GT(day(week.until), day(today));
    const auto lastWeek = parsed(u"dm:lastweek");
    EXPECT_EQ(weekday(lastWeek.from), 1);
    EXPECT_EQ(day(lastWeek.from), day(week.from) - 7);
    EXPECT_EQ(day(lastWeek.until), day(week.from));
    const auto month = parsed(u"dm:thismonth");
    EXPECT_EQ(month.from.wDay, 1);
    EXPECT_EQ(month.from.wMonth, today.wMonth);
    EXPECT_EQ(month.until.wDay, 1);
    EXPECT_EQ(month.until.wMonth, today.wMonth == 12 ? 1 : today.wMonth + 1);
    const auto lastMonth = parsed(u"dm:lastmonth");
    EXPECT_EQ(lastMonth.from.wDay, 1);
    EXPECT_EQ(lastMonth.from.wMonth, today.wMonth == 1 ? 12 : today.wMonth - 1);
    EXPECT_EQ(lastMonth.from.wYear, today.wMonth == 1 ? today.wYear - 1 : today.wYear);
    EXPECT_EQ(day(lastMonth.until), day(month.from));
    const auto year = parsed(u"dm:thisyear");
    EXPECT_EQ(year.from.wYear, today.wYear);
    EXPECT_EQ(year.until.wYear, today.wYear + 1);
    EXPECT_EQ(year.from.wMonth * 100 + year.from.wDay, 101);
    const auto lastYear = parsed(u"dm:LastYear");
    EXPECT_EQ(lastYear.from.wYear, today.wYear - 1);
    EXPECT_EQ(lastYear.from.wMonth * 100 + lastYear.from.wDay, 101);
    EXPECT_EQ(day(lastYear.until), day(year.from));
    // Ticks follow the zone: local midnight of today is 23:00 or 22:00 UTC the day before.
    const ULONGLONG midnightUtc = Utc(today.wYear, today.wMonth, today.wDay, 0);
    EXPECT_TRUE(todays.ticks.low == midnightUtc - kTicksPerHour || todays.ticks.low == midnightUtc - 2 * kTicksPerHour);
}

// What a regular expression's text says every match holds, and where it says nothing.
TEST(RegexLiteral, TakesOnlyWhatEveryMatchHolds)
{
    const struct
    {
        std::u16string expression;
        std::u16string literal;
    } cases[] = {
        {u"^IMG_\\d{4}\\.jpg$", u".jpg"}, {u"colou?r", u"colo"},    {u"ab+c", u"ab"},
        {u"abc*d", u"ab"},                {u"x{0,3}yz", u"yz"},      {u"wx{2}y", u"wx"},
        {u"a[bc]de", u"de"},              {u"ab(c|d)ef", u"ef"},     {u"a\\.b", u"a.b"},
        {u"[[:alpha:]]]x", u"x"},         {u"(jpg|png)$", u""},      {u"a|bcd", u""},
        {u"(?i)abc", u""},                {u"\\x41bc", u""},         {u"\\Qa.b\\E", u""},
        {u"ab\\1", u""},                 {u"报告ab", u"ab"},          {u"ab.cde", u"cde"},
    };
    for (const auto& test : cases)
        EXPECT_EQ(orva::engine::RequiredLiteral(test.expression), test.literal) << Utf8(test.expression);
}

// Without the bit nothing changes: a query is one substring, spaces and operators
// included; with it, a single plain word finds the same rows in the same order.
TEST_F(QueryLanguageTest, LanguageLeavesPlainKeywordsAsTheyWere)
{
    COrvaService service;
    BuildVolume(service, 'Q', StampedFixture());
    EXPECT_EQ(FoundNames(service, u"report"), Sorted({u"2024 Annual Report.pdf", u"report-draft.docx"}));
    EXPECT_EQ(service.Query(u"a|b", 0), 1u);
    EXPECT_EQ(service.Query(u"\"a b\"", 0), 0u);
    EXPECT_EQ(service.Query(u"a (b", 0), 0u);
    EXPECT_EQ(service.GetQueryError().code, QueryErrorCode::None);
    for (const std::u16string word : {u"e", u"RE", u"txt", u"報", u"报告", u"k", u"\u212A", u"img_", u"a"})
    {
        SCOPED_TRACE(Utf8(word));
        const std::vector<Row> plain = AllRows(service, service.Query(word.c_str(), 0));
        const std::vector<Row> language = AllRows(service, service.Query(word.c_str(), _QUERY_LANGUAGE));
        ASSERT_EQ(language.size(), plain.size());
        for (size_t i = 0; i < plain.size(); ++i)
            EXPECT_EQ(language[i].name + language[i].path, plain[i].name + plain[i].path);
    }
}

// An extension is known from the name's last bytes: in either case, after another dot,
// and in the two characters above ASCII that fold to ASCII (the Kelvin sign to k, the
// long s to s), which a look at ASCII bytes alone would miss. A wildcard "*.ext" is
// answered the same way.
TEST_F(QueryLanguageTest, LanguageExtensionsMatchTheReferenceAtTheNamesEnd)
{
    std::vector<pt::PathEntry> entries;
    for (const std::u16string name :
         {u"a.k", u"b.K", u"c.\u212A", u"d.\u017F", u"e.k.txt", u"f.txt.k", u"g.\u212A\u017F", u"h.ks", u"k",
          u"i.", u"j.kk", u"l.\u00E9k", u"m.PDF", u"n.pdf\u212A", u"o\u212A.k", u"pdf", u".pdf", u"q.tar.gz"})
        entries.push_back({name, 1, 1});
    COrvaService service;
    BuildVolume(service, 'X', entries);
    const std::vector<ReferenceEntry> all = ReferenceEntries(service);
    for (const std::u16string query : {u"ext:k", u"ext:s", u"ext:ks", u"ext:K;S", u"ext:pdf", u"ext:k;", u"ext:txt;gz",
                                       u"ext:tar.gz", u"ext:\u00E9k", u"ext:pdfk", u"ext:k a", u"*.k", u"*.PDF",
                                       u"*.ks", u"*.k !o", u"*.s|*.k", u"*.gz", u"*.k.txt", u"*.", u"*.\u00E9k"})
    {
        SCOPED_TRACE(Utf8(query));
        EXPECT_EQ(FoundPaths(service, query), ReferencePaths(all, query));
    }
    EXPECT_EQ(FoundNames(service, u"ext:k"), Sorted({u"a.k", u"b.K", u"c.\u212A", u"f.txt.k", u"o\u212A.k"}));
}

// The fast paths (the keyword scan, the prefilter's run scans and stretches, byte
// wildcards, extensions by bytes, folder paths remembered per folder, the JIT) against
// the reference, on generated names and paths large enough for the scan to split, on one
// worker and on several.
TEST_F(QueryLanguageTest, LanguageMatchesTheReferenceOnGeneratedNames)
{
    const pt::ScopedTimeZone zone(kZone);
    std::vector<pt::PathEntry> entries;
    for (const orva::bench::GeneratedEntry& entry : orva::bench::GenerateTree(100000))
    {
        std::u16string path = orva::platform::ToUtf16(entry.path);
        std::replace(path.begin(), path.end(), u'/', u'\\');
        entries.push_back({entry.folder ? path + u'\\' : path, entry.size,
                           Ticks(FileTimeFromUnix(entry.mtime, 0))});
    }
    COrvaService service;
    BuildVolume(service, 'G', entries);
    const std::vector<ReferenceEntry> all = ReferenceEntries(service);

    const std::vector<std::u16string> queries{
        u"report", u"Report 2016", u"\"report 2\"", u"résumé", u"re\u0301sume\u0301", u"报告 !pdf", u"photo|照片",
        u"(jpg|png) !thumb backup", u"*.pdf", u"*.PDF", u"data*", u"?a*", u"*报告*.txt", u"*ü*", u"r?sum?*",
        u"report\\", u"\\data", u"g:\\Backup", u"data\\report", u"*\\report*\\*.pdf", u"ext:pdf;docx", u"ext:JPG",
        u"folder:", u"file:data", u"folder:report|music", u"case:Report", u"case:Data*", u"case:报告",
        u"regex:^[a-z]+_\\d{4}\\.(pdf|txt)$", u"regex:ü|ß", u"case:regex:^R", u"regex:^.{20,}$",
        u"!ext:txt data|notes file:", u"case:Backup\\report", u"size:>10kb", u"size:<1kb", u"size:1kb..1mb ext:pdf",
        u"!size:>=100kb", u"dm:2016", u"dm:2016-03", u"dm:2016-03-27", u"dm:>=2018-06-01", u"dm:2015..2016-03",
        u"!dm:<2019 file:", u"dm:<=2012-10 size:<1mb|report", u"*data*2016*", u"*_20??.*", u"case:*_20??.pdf",
        u"re*ort*", u"regex:colou?r|report", u"regex:dat+a_?\\d", u"regex:rep[o]rt", u"regex:(?i)REPORT",
        u"regex:\\.pdf$", u"regex:[[:alpha:]]+_\\d{4}", u"regex:da{0,2}ta", u"regex:R(e)port", u"regex:\\x{72}eport",
        u"case:regex:Data_\\d",
        // The prefilter: the rarest of several, an OR of texts deciding alone or not, a path
        // term's folders, more alternatives than it takes, terms that give none.
        u"report 2016 data", u"2016 report|backup", u"report|backup", u"(report 2016)|backup", u"report|*.pdf",
        u"data\\ report", u"data\\ *.pdf !2016", u"report|case:data", u"a|e|i|o|u 2016", u"résumé|报告 !pdf",
        u"*.pdf|regex:_\\d{4}\\.txt$ data", u"!report 2016", u"folder: data\\",
        // Path terms over folders above ASCII, and across several folders: '/' for '\\',
        // inside names on both sides, a whole folder name between two separators, a head
        // of several folders ending in one above ASCII, a decomposed text, the drive.
        u"报告\\", u"É\\", u"\\data\\re", u"a/b", u"report/data", u"/log/", u"report2021\\测试 2010\\",
        u"contract_letter/source/", u"\\e\u0301le\u0300ve", u"G:/", u"\\",
        // The prefilter's tests over whole stretches: texts merged from several run scans,
        // extensions, sizes and dates alone or beside others, what a passing record proved.
        u"ext:pdf;docx;txt;jpg", u"ext:pdf report", u"ext:Pdf|ext:txt",
        u"ext:pdf|ext:jpg;docx !2016", u"ext:txt|case:ext:PDF", u"report ext:pdf|ext:presentation", u"size:>1mb", u"size:0", u"file: size:<1kb",
        u"dm:2016-03 report", u"data\\ dm:2016", u"*.pdf 2016", u"regex:_\\d{4}\\.pdf$ data", u"report 2016|backup"};
    const orva::enginetest::WorkerCountReset reset;
    for (const auto& [query, workers] : [&] {
             std::vector<std::pair<std::u16string, unsigned>> runs;
             for (unsigned workers : {1u, 3u})
                 for (const std::u16string& query : queries)
                     runs.emplace_back(query, workers);
             return runs;
         }())
    {
        SCOPED_TRACE(Utf8(query) + ", " + std::to_string(workers) + " workers");
        orva::engine::SetWorkerCountForTesting(workers);
        const std::vector<std::u16string> expected = ReferencePaths(all, query);
        EXPECT_EQ(FoundPaths(service, query), expected);
        EXPECT_FALSE(expected.empty() && query != u"ext:JPG");
    }
}

// Path terms over two volumes, on records whose parent is missing (they stand at the
// top of their drive), scanned by one worker and by several.
TEST_F(QueryLanguageTest, LanguagePathTermsMatchTheReferenceOnSeveralVolumes)
{
    const auto entries = [](const std::vector<std::u16string>& paths) {
        std::vector<pt::PathEntry> stamped;
        for (const std::u16string& path : paths)
            stamped.push_back({path, path.ends_with(u'\\') ? 0u : 100u, Utc(2020, 1, 1, 12)});
        return EntriesFromPaths(stamped);
    };
    const std::vector<Entry> first =
        entries({u"data\\", u"data\\report.txt", u"x\\", u"x\\data\\", u"x\\data\\old\\", u"x\\data\\old\\r.txt",
                 u"x\\mydata\\", u"x\\mydata\\rep\\", u"x\\mydata\\rep\\a.txt", u"Données\\", u"Données\\Data\\",
                 u"Données\\Data\\x.txt"});
    std::vector<Entry> second = entries({u"data\\", u"data\\deep\\", u"data\\deep\\rep.pdf", u"Data2\\", u"h.txt"});
    constexpr ULONGLONG kMissing = 0x7000;
    second.push_back({0x8000, kMissing, true, u"data"});
    second.push_back({0x8001, 0x8000, false, u"report.pdf"});
    second.push_back({0x8002, kMissing + 1, false, u"orphan.txt"});
    COrvaService service;
    for (const auto& [letter, records] : {std::pair<char, const std::vector<Entry>*>{'G', &first}, {'H', &second}})
    {
        const DWORD serial = 0x600 + letter;
        pt::AddScriptedVolume(VolumeWith(letter, serial, *records));
        ASSERT_TRUE(service.AddVolume(serial, VolumeNameOf(letter).c_str(), 1 << 20, 1 << 16, 0, FALSE));
    }
    ASSERT_EQ(service.CreateDatabase(), first.size() + second.size());
    const std::vector<ReferenceEntry> all = ReferenceEntries(service);

    const orva::enginetest::WorkerCountReset reset;
    for (unsigned workers : {1u, 3u})
    {
        orva::engine::SetWorkerCountForTesting(workers);
        for (const std::u16string query :
             {u"data\\", u"data\\rep", u"\\data\\", u"h:\\data", u"H:\\", u":\\", u"\\", u"a\\r", u"old\\",
              u"x/data/old/", u"\\rep", u"DONNÉES\\data\\", u"case:Data\\", u"h:\\orphan", u"data\\report",
              u"case:\\Data", u"\\DONNÉES"})
        {
            SCOPED_TRACE(Utf8(query) + ", " + std::to_string(workers) + " workers");
            const std::vector<std::u16string> expected = ReferencePaths(all, query);
            EXPECT_EQ(FoundPaths(service, query), expected);
            EXPECT_FALSE(expected.empty());
        }
    }
}

// Path terms after the folders changed and the index was rebuilt (a folder renamed, one
// moved, one deleted: the folder positions the evaluation walks are those of the new
// table), and over folders whose parents form a loop (a damaged volume), whose paths are
// those a row shows: the loop walked once.
TEST_F(QueryLanguageTest, LanguagePathTermsFollowARebuildAndLoopedFolders)
{
    const auto volume = [](const std::vector<std::u16string>& paths) {
        std::vector<pt::PathEntry> stamped;
        for (const std::u16string& path : paths)
            stamped.push_back({path, path.ends_with(u'\\') ? 0u : 100u, Utc(2020, 1, 1, 12)});
        std::vector<Entry> records = EntriesFromPaths(stamped);
        // "loop" and "data" are each other's parent; "below" hangs under the loop.
        records.push_back({0x9000, 0x9001, true, u"loop"});
        records.push_back({0x9001, 0x9000, true, u"data"});
        records.push_back({0x9002, 0x9001, true, u"below"});
        records.push_back({0x9003, 0x9002, false, u"report.txt"});
        records.push_back({0x9004, 0x9000, false, u"rep.pdf"});
        return VolumeWith('G', 0x700, records);
    };
    const std::vector<std::u16string> before{u"data\\", u"data\\report.txt", u"x\\", u"x\\data\\", u"x\\data\\old\\",
                                             u"x\\data\\old\\r.txt", u"x\\keep\\", u"x\\keep\\data\\",
                                             u"x\\keep\\data\\a.txt"};
    // "x\data" renamed "x\dat", "x\data\old" moved to "x\keep\old", "x\keep\data" deleted.
    const std::vector<std::u16string> after{u"data\\", u"data\\report.txt", u"x\\", u"x\\dat\\", u"x\\keep\\",
                                            u"x\\keep\\old\\", u"x\\keep\\old\\r.txt", u"x\\keep\\a.txt"};
    const std::vector<std::u16string> queries{u"data\\", u"x\\data\\", u"keep\\old\\", u"g:\\data", u"data\\rep",
                                              u"loop\\data\\", u"g:\\loop", u"data\\loop\\", u"\\below\\",
                                              u"g:\\data\\loop\\rep", u"old\\r"};
    const orva::enginetest::WorkerCountReset reset;
    COrvaService service;
    pt::AddScriptedVolume(volume(before));
    ASSERT_TRUE(service.AddVolume(0x700, VolumeNameOf('G').c_str(), 1 << 20, 1 << 16, 0, FALSE));
    for (const auto* paths : {&before, &after})
    {
        pt::AddScriptedVolume(volume(*paths));
        ASSERT_NE(service.CreateDatabase(), 0u);
        const std::vector<ReferenceEntry> all = ReferenceEntries(service);
        for (unsigned workers : {1u, 3u})
        {
            orva::engine::SetWorkerCountForTesting(workers);
            for (const std::u16string& query : queries)
            {
                SCOPED_TRACE(Utf8(query) + ", " + std::to_string(workers) + " workers, " +
                             (paths == &before ? "before" : "after"));
                EXPECT_EQ(FoundPaths(service, query), ReferencePaths(all, query));
            }
        }
    }
}

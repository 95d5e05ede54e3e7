// SPDX-License-Identifier: GPL-3.0-or-later
// Refining as the user types: which queries narrow the last answer (and so scan only
// its rows), and that every refined answer is exactly the answer of a full scan.
#include "EngineTestSupport.h"

#include "IndexRecords.h"
#include "NameGenerator.h"
#include "platform/Paths.h"
#include "platform/TextConversion.h"

#include <cwctype>
#include <memory>
#include <random>
#include <unordered_map>

using namespace orva::enginetest;
namespace pt = orva::platform::testing;

namespace
{
using QueryRefinementTest = EngineFixture;

using Access = OrvaServiceTestAccess;

// Entries from the benchmark's generator: folders, then files, each under its folder,
// files with their sizes (a sort by size reorders an answer).
std::vector<Entry> GeneratedEntries(size_t count)
{
    std::unordered_map<std::string, ULONGLONG> folderFrn{{"", kRootFrn}};
    std::vector<Entry> entries;
    ULONGLONG next = 0x100;
    for (const orva::bench::GeneratedEntry& generated : orva::bench::GenerateTree(count))
    {
        const size_t slash = generated.path.rfind('/');
        const std::string parent = slash == std::string::npos ? "" : generated.path.substr(0, slash);
        entries.push_back({next, folderFrn.at(parent), generated.folder, orva::platform::ToUtf16(generated.name),
                           generated.size});
        if (generated.folder)
            folderFrn[generated.path] = next;
        ++next;
    }
    return entries;
}

COrvaService& Built(COrvaService& service, char letter, DWORD serial)
{
    EXPECT_TRUE(service.AddVolume(serial, VolumeNameOf(letter).c_str(), 1 << 20, 1 << 16, 0, FALSE));
    EXPECT_GT(service.CreateDatabase(), 0u);
    return service;
}

// The last answer as index positions: folders, then files (a record of no index table,
// such as one of an earlier build, is ~0). Made for one build of the service.
class AnswerPositions
{
public:
    explicit AnswerPositions(const COrvaService& service) : m_service(service)
    {
        for (int list = 0; list < 2; ++list)
        {
            const auto& index = list == 0 ? Access::FolderIndex(service) : Access::FileIndex(service);
            for (DWORD i = 0; i < index.count; ++i)
                m_at[list][index.pointer[i]] = i;
        }
    }

    std::vector<DWORD> operator()() const
    {
        std::vector<DWORD> positions;
        for (int list = 0; list < 2; ++list)
        {
            const auto& result = list == 0 ? Access::FolderResult(m_service) : Access::FileResult(m_service);
            for (DWORD i = 0; i < result.count; ++i)
            {
                const auto found = m_at[list].find(result.pointer[i]);
                positions.push_back(found == m_at[list].end() ? ~DWORD{0} : found->second);
            }
            positions.push_back(~DWORD{1}); // between the lists
        }
        return positions;
    }

private:
    const COrvaService& m_service;
    std::unordered_map<const BYTE*, DWORD> m_at[2];
};

// The answer of a full scan: an all-entries answer first, so nothing is left to narrow.
DWORD FullScan(COrvaService& service, const std::u16string& query, int flag)
{
    service.Query(u"", 0);
    return service.Query(query.c_str(), flag);
}
} // namespace

// Whether a query narrows the last answer shows in what it scans: the last answer's
// rows are taken away before it runs, so a refined answer is empty where a full scan
// finds something. Containment is judged under the same simple case folding the match
// uses: "ß" does not narrow "s" (only full folding makes it "ss"), the Kelvin sign and
// the long s narrow 'k' and 's' (they fold to them), "İ" has no simple folding to 'i'.
TEST_F(QueryRefinementTest, QueryNarrowsTheLastAnswerOnlyWhereItCanFindNoMore)
{
    const std::vector<std::u16string> names{
        u"Straße.txt", u"strasse.txt", u"ſtop.txt", u"Kelvin.txt", u"\u212Aelvin.txt", u"foo bar.txt",
        u"Foobar.txt", u"report 2024.pdf", u"Report-2025.pdf", u"İstanbul.txt", u"Résumé.pdf", u"Re\u0301sume\u0301.doc"};
    std::vector<Entry> entries;
    for (size_t i = 0; i < names.size(); ++i)
        entries.push_back({0x100 + i, kRootFrn, false, names[i]});
    pt::AddScriptedVolume(VolumeWith('R', 0x51, entries));
    COrvaService service;
    Built(service, 'R', 0x51);

    struct Case
    {
        std::u16string before;
        int beforeFlag;
        std::u16string after;
        int afterFlag;
        bool narrows;
    };
    const int L = _QUERY_LANGUAGE;
    const std::vector<Case> cases{
        {u"s", 0, u"st", 0, true},
        {u"S", 0, u"ßE", 0, false},
        {u"ß", 0, u"ßE", 0, true},
        {u"ſ", 0, u"st", 0, true},
        {u"k", 0, u"\u212Aelvin", 0, true},
        {u"\u212A", 0, u"kel", 0, true},
        {u"i", 0, u"İ", 0, false},
        {u"foob", 0, u"foo", 0, false},
        {u"foo", 0, u"foo", 0, true},
        {u"oba", 0, u"foobar", 0, true},
        {u"foo", 0, u"foob", 1, true},
        {u"foo", 0, u"foob", _QUERY_HIDE_SYSTEM, false},
        {u"foo", 0, u"foob", L, false},
        {u"report", L, u"report 2024", L, true},
        {u"report 20", L, u"pdf report 2024", L, true},
        {u"report 2024", L, u"report", L, false},
        {u"foo", L, u"foo|bar", L, false},
        {u"foo|bar", L, u"foo", L, false},
        {u"foo", L, u"\"foo b\"", L, true},
        {u"case:Foo", L, u"case:Foob", L, true},
        {u"case:Foo", L, u"Foob", L, false},
        {u"foo", L, u"case:Foob", L, false},
        {u"résumé", L, u"résumé.", L, true},
        {u"re\u0301sume\u0301", L, u"Résumé.pdf", L, true},
        {u"foo", L, u"foob", 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Utf8(c.before) + " -> " + Utf8(c.after));
        FullScan(service, c.before, c.beforeFlag);
        // The last answer's lists keep their memory but hold no rows.
        Access::MutableFolderResult(service).count = 0;
        Access::MutableFileResult(service).count = 0;
        const DWORD answered = service.Query(c.after.c_str(), c.afterFlag);
        const DWORD full = FullScan(service, c.after, c.afterFlag);
        ASSERT_GT(full, 0u);
        EXPECT_EQ(answered == 0, c.narrows);
    }
    // An answer in index order holding more than an eighth of the index is not read
    // record by record: the query rescans the index, whose runs cost less a record. Its
    // rows are replaced here by one that matches nothing narrower, which only a scan of
    // the answer would see.
    for (const int flag : {0, L})
    {
        SCOPED_TRACE(flag);
        const DWORD wide = FullScan(service, u"t", flag);
        ASSERT_GT(ULONGLONG{wide} * 8, Access::FolderIndex(service).count + Access::FileIndex(service).count);
        const auto& index = Access::FileIndex(service);
        BYTE* const* const unmatched = std::find_if(index.pointer, index.pointer + index.count, [](const BYTE* file) {
            const orva::engine::NodeView node = orva::engine::NodeView::OfFile(file);
            return std::string_view(node.Name(), node.NameLength()) == "Résumé.pdf";
        });
        ASSERT_NE(unmatched, index.pointer + index.count);
        auto& files = Access::MutableFileResult(service);
        std::fill(files.pointer, files.pointer + files.count, *unmatched);
        const DWORD answered = service.Query(u"txt", flag);
        EXPECT_EQ(answered, FullScan(service, u"txt", flag));
    }
    // A sorted answer is narrowed only by a query that keeps the sort, and no more once
    // it is sorted again in another order (its equal rows then keep the first sort's
    // order); the same sort again changes nothing.
    const struct
    {
        std::vector<std::pair<ResultOrder, BOOL>> sorts;
        int flag;
        bool narrows;
    } sorted[] = {
        {{{ResultOrder::Size, TRUE}}, _QUERY_KEEP_SORT, true},
        {{{ResultOrder::Size, TRUE}}, 0, false},
        {{{ResultOrder::Name, FALSE}, {ResultOrder::Name, FALSE}}, _QUERY_KEEP_SORT | L, true},
        {{{ResultOrder::Name, FALSE}, {ResultOrder::Path, TRUE}}, _QUERY_KEEP_SORT, false},
    };
    for (const auto& test : sorted)
    {
        SCOPED_TRACE(test.sorts.size());
        FullScan(service, u"foo", test.flag & ~_QUERY_KEEP_SORT);
        for (const auto& [order, descending] : test.sorts)
            ASSERT_TRUE(service.SortResults(order, descending));
        Access::MutableFolderResult(service).count = 0;
        Access::MutableFileResult(service).count = 0;
        EXPECT_EQ(service.Query(u"foob", test.flag) == 0, test.narrows);
    }
}

// Random typing: characters added and removed, terms added, case and flags changed, a
// sort kept across keystrokes or asked once, a rebuild in between. Every answer equals a
// full scan (and the same sort) on a twin service, row for row; on a small volume and on
// one large enough for the scan to split over two threads.
TEST_F(QueryRefinementTest, RefinedAnswersEqualFullScansWhileTyping)
{
    for (const auto& [size, keystrokes] : {std::pair{size_t{4000}, 3000}, std::pair{size_t{150000}, 150}})
    {
        SCOPED_TRACE(size);
        const std::vector<Entry> entries = GeneratedEntries(size);
        pt::AddScriptedVolume(VolumeWith('T', 0x71, entries));
        pt::AddScriptedVolume(VolumeWith('U', 0x72, entries));
        COrvaService typed;
        COrvaService twin;
        Built(typed, 'T', 0x71);
        Built(twin, 'U', 0x72);
        const AnswerPositions twinAnswer(twin);
        auto typedAnswer = std::make_unique<AnswerPositions>(typed);

        std::mt19937 random(static_cast<unsigned>(size));
        const auto pick = [&random](size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(random); };
        const int flags[] = {0, 1, _QUERY_LANGUAGE, _QUERY_HIDE_SYSTEM, _QUERY_LANGUAGE | _QUERY_HIDE_SYSTEM};
        const ResultOrder orders[] = {ResultOrder::Name, ResultOrder::Path, ResultOrder::Size,
                                      ResultOrder::LastWriteTime};
        std::u16string query;
        std::u16string source; // the name being typed from
        int flag = 0;
        // The sort kept across keystrokes, as the desktop keeps a column's.
        bool keeping = false;
        std::pair<ResultOrder, BOOL> kept{ResultOrder::Name, FALSE};
        for (int step = 0; step < keystrokes; ++step)
        {
            const size_t action = pick(100);
            if (source.empty() || action < 4)
            {
                source = entries[pick(entries.size())].name;
                query.clear();
            }
            if (action < 55 && query.size() < source.size())
                query += source[query.size() % source.size()];
            else if (action < 70 && !query.empty())
                query.pop_back();
            else if (action < 77)
                query += u" " + std::u16string(1, source[pick(source.size())]);
            else if (action < 82 && !query.empty())
            {
                char16_t& unit = query[pick(query.size())];
                unit = FoldCaseSimple(unit) == unit ? static_cast<char16_t>(towupper(unit)) : FoldCaseSimple(unit);
            }
            else if (action < 86)
                flag = flags[pick(std::size(flags))];
            else if (action < 87 && !keeping)
                typed.SortResults(ResultOrder::Size, TRUE);
            else if (action < 88)
            {
                // A click on a column header: the rows shown are sorted at once.
                keeping = pick(4) != 0;
                kept = {orders[pick(std::size(orders))], static_cast<BOOL>(pick(2))};
                if (keeping)
                {
                    ASSERT_TRUE(typed.SortResults(kept.first, kept.second));
                }
            }
            else if (action < 89)
            {
                ASSERT_EQ(typed.CreateDatabase(), twin.GetItemCount());
                typedAnswer = std::make_unique<AnswerPositions>(typed);
            }
            else if (!query.empty())
                query += source[pick(source.size())];
            SCOPED_TRACE(Utf8(query) + " flag " + std::to_string(flag) + " sort " +
                         (keeping ? std::to_string(static_cast<int>(kept.first)) + (kept.second ? " down" : " up") : "none"));
            const DWORD answered = typed.Query(query.c_str(), flag | (keeping ? _QUERY_KEEP_SORT : 0));
            ASSERT_EQ(answered, FullScan(twin, query, flag));
            if (keeping)
            {
                ASSERT_TRUE(typed.SortResults(kept.first, kept.second));
                ASSERT_TRUE(twin.SortResults(kept.first, kept.second));
            }
            ASSERT_EQ((*typedAnswer)(), twinAnswer());
        }
        pt::ClearScriptedVolumes();
    }
}

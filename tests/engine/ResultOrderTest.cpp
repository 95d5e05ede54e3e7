// SPDX-License-Identifier: GPL-3.0-or-later
// Sorting the rows of a query by name, folder path, size and time, against a plain
// stable sort of the same rows, across two volumes and for a query's subset.
#include "EngineTestSupport.h"

#include "platform/Paths.h"

#include <algorithm>
#include <map>

using namespace orva::enginetest;
namespace pt = orva::platform::testing;

namespace
{
using ResultOrderTest = EngineFixture;

// Sizes and times with ties, names with case twins, folders whose names order them
// otherwise than their paths would as plain text ("a b" and "a\b").
const std::vector<pt::PathEntry> kVolumeA{
    {u"a\\", 0, 500},          {u"a\\b\\", 0, 100},         {u"a b\\", 0, 300},         {u"Zeta.txt", 10, 900},
    {u"a\\b\\deep.TXT", 7, 200}, {u"a\\file.txt", 7, 400},    {u"a b\\Alpha.txt", 3, 400}, {u"alpha.txt", 1000000, 1},
    {u"a\\b\\c\\", 0, 50},      {u"a\\b\\c\\x.bin", 0, 0},
};
// Volume B's "ALPHA.txt" folds to the same bytes as volume A's "alpha.txt", so the Name order has
// a tie across the two volumes.
const std::vector<pt::PathEntry> kVolumeB{
    {u"docs\\", 0, 700}, {u"docs\\Beta.txt", 5, 300}, {u"aardvark.txt", 99, 800}, {u"ALPHA.txt", 7, 100},
};

// Records each entry's size and time under its full path, then scripts and adds the volume with
// serial 0x700 plus the letter (0x741 for 'A'). The database is built only after both volumes are
// added.
void Build(COrvaService& service, char letter, const std::vector<pt::PathEntry>& fixed,
           std::map<std::u16string, std::pair<ULONGLONG, ULONGLONG>>& keys)
{
    for (const pt::PathEntry& entry : fixed)
    {
        std::u16string path = entry.path;
        // Folder paths end in a backslash. Dropping it turns "a\b\" into the key "A:\a\b", which
        // is what FullPath gives for folder b, whose row path is "A:\a".
        if (path.ends_with(u'\\'))
            path.pop_back();
        keys[std::u16string{static_cast<char16_t>(letter), u':', u'\\'} + path] = {entry.size, entry.time};
    }
    const DWORD serial = 0x700 + letter;
    pt::AddScriptedVolume(VolumeWith(letter, serial, EntriesFromPaths(fixed)));
    ASSERT_TRUE(service.AddVolume(serial, VolumeNameOf(letter).c_str(), 1 << 20, 1 << 16, 0, FALSE));
}

// Key into the size and time map: the row's folder path, a backslash, then its name.
std::u16string FullPath(const Row& row) { return row.path + u'\\' + row.name; }

// Bytes with A-Z as a-z, as the index orders names.
std::string Folded(const std::u16string& text)
{
    std::string bytes = orva::platform::ToUtf8(text);
    for (char& c : bytes)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    return bytes;
}

// Splitting on backslashes makes the Path order compare component by component. As plain text, ' '
// (0x20) sorts before '\' (0x5C), so "a b" would precede "a\b". By components, "a" is a prefix of
// "a b" and sorts first, so entries under "a" precede those under "a b".
std::vector<std::string> FoldedComponents(const std::u16string& path)
{
    std::vector<std::string> components;
    size_t start = 0;
    for (size_t cut; (cut = path.find(u'\\', start)) != std::u16string::npos; start = cut + 1)
        components.push_back(Folded(path.substr(start, cut - start)));
    components.push_back(Folded(path.substr(start)));
    return components;
}
} // namespace

TEST_F(ResultOrderTest, SortResultsOrdersEveryColumnBothWays)
{
    COrvaService service;
    std::map<std::u16string, std::pair<ULONGLONG, ULONGLONG>> keys;
    Build(service, 'A', kVolumeA, keys);
    Build(service, 'B', kVolumeB, keys);
    ASSERT_EQ(service.CreateDatabase(), kVolumeA.size() + kVolumeB.size());

    // The empty query gives every entry; "a" gives a subset, so the sort is checked on a query's
    // own result list too.
    for (const std::u16string query : {u"", u"a"})
    {
        const DWORD count = service.Query(query.c_str(), _QUERY_LANGUAGE);
        const std::vector<Row> unsorted = AllRows(service, count);
        for (ResultOrder order : {ResultOrder::Name, ResultOrder::Path, ResultOrder::Size, ResultOrder::LastWriteTime})
        {
            // The plain way: folders first, a stable sort of each kind by the column.
            const auto less = [&](const Row& left, const Row& right) {
                switch (order)
                {
                case ResultOrder::Name:
                    return Folded(left.name) < Folded(right.name);
                case ResultOrder::Path:
                    return std::pair{FoldedComponents(left.path), Folded(left.name)} <
                           std::pair{FoldedComponents(right.path), Folded(right.name)};
                case ResultOrder::Size:
                    // Size and time come from the scripted entries, not from the rows. at() throws
                    // if a row's full path was never recorded.
                    return keys.at(FullPath(left)).first < keys.at(FullPath(right)).first;
                case ResultOrder::LastWriteTime:
                    return keys.at(FullPath(left)).second < keys.at(FullPath(right)).second;
                }
                return false;
            };
            for (bool descending : {false, true})
            {
                SCOPED_TRACE(Utf8(query) + " order " + std::to_string(static_cast<int>(order)) +
                             (descending ? " descending" : ""));
                std::vector<Row> expected = unsorted;
                // The stable partition keeps the query's order within each kind before sorting,
                // which decides how ties fall.
                const auto split = std::stable_partition(expected.begin(), expected.end(),
                                                         [](const Row& row) { return row.folder; });
                for (auto [begin, end] : {std::pair{expected.begin(), split}, std::pair{split, expected.end()}})
                {
                    // For Size and time, descending is a stable sort with the comparison reversed,
                    // so tied rows keep their query order. For example, deep.TXT, file.txt and
                    // ALPHA.txt all have size 7. For Name and Path, the ascending result is
                    // reversed instead, so ties come out in reverse.
                    if (descending && (order == ResultOrder::Size || order == ResultOrder::LastWriteTime))
                        std::stable_sort(begin, end, [&](const Row& l, const Row& r) { return less(r, l); });
                    else
                        std::stable_sort(begin, end, less);
                    if (descending && (order == ResultOrder::Name || order == ResultOrder::Path))
                        std::reverse(begin, end);
                }
                // The query is run again so that each sort starts from the query's order and not
                // from the previous sort's result.
                ASSERT_EQ(service.Query(query.c_str(), _QUERY_LANGUAGE), count);
                ASSERT_TRUE(service.SortResults(order, descending));
                std::vector<std::u16string> found;
                std::vector<std::u16string> wanted;
                for (const Row& row : AllRows(service, count))
                    found.push_back(FullPath(row));
                for (const Row& row : expected)
                    wanted.push_back(FullPath(row));
                EXPECT_EQ(found, wanted);
            }
        }
    }
    // Sorting the all-entries answer leaves the index itself in name order.
    service.Query(u"", 0);
    // A fresh all-entries query after a size sort still lists entries in name order. This shows
    // the sort did not reorder the index tables that this answer shares.
    const std::vector<Row> before = AllRows(service, service.Query(u"", 0));
    ASSERT_TRUE(service.SortResults(ResultOrder::Size, TRUE));
    const std::vector<Row> after = AllRows(service, service.Query(u"", 0));
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(FullPath(after[i]), FullPath(before[i]));
}

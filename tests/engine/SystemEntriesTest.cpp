// SPDX-License-Identifier: GPL-3.0-or-later
// Hiding NTFS's own entries (_QUERY_HIDE_SYSTEM): on volumes laid out as NTFS lays out
// its metadata, every kind of query answers what it answers without the flag less
// exactly those entries, in the same order, and the rows stay right through a sort and
// a rebuild.
#include "EngineTestSupport.h"

#include <algorithm>
#include <set>

using namespace orva::enginetest;
namespace pt = orva::platform::testing;

namespace
{
using SystemEntriesTest = EngineFixture;

constexpr ULONGLONG kExtendFrn = 0x000B00000000000Bull;

ULONGLONG Frn(ULONGLONG record) { return 0x0001000000000000ull | record; }

// The metadata of a volume as mkntfs and Windows leave it, a deeper $Extend subtree
// than mkntfs makes, and user entries that look like metadata but are not: a "$MFT" and
// a "$Extend" below the root, "$notes" at the root, and a file whose parent is missing
// (it is top-level for the index).
const std::vector<Entry> kRecords{
    {Frn(0), kRootFrn, false, u"$MFT"},
    {Frn(1), kRootFrn, false, u"$MFTMirr"},
    {Frn(2), kRootFrn, false, u"$LogFile"},
    {Frn(3), kRootFrn, false, u"$Volume"},
    {Frn(4), kRootFrn, false, u"$AttrDef"},
    {kRootFrn, kRootFrn, true, u"."},
    {Frn(6), kRootFrn, false, u"$Bitmap"},
    {Frn(7), kRootFrn, false, u"$Boot"},
    {Frn(8), kRootFrn, false, u"$BadClus"},
    {Frn(9), kRootFrn, false, u"$Secure"},
    {Frn(10), kRootFrn, false, u"$UpCase"},
    {kExtendFrn, kRootFrn, true, u"$Extend"},
    {Frn(24), kExtendFrn, false, u"$Quota"},
    {Frn(25), kExtendFrn, false, u"$ObjId"},
    {Frn(26), kExtendFrn, false, u"$Reparse"},
    {Frn(27), kExtendFrn, true, u"$RmMetadata"},
    {Frn(28), Frn(27), true, u"$TxfLog"},
    {Frn(29), Frn(28), false, u"$TxfLog.blf"},
    {Frn(30), kExtendFrn, false, u"$UsnJrnl"},
    {Frn(40), kRootFrn, true, u"docs"},
    {Frn(41), Frn(40), false, u"$MFT"},
    {Frn(42), Frn(40), true, u"$Extend"},
    {Frn(43), Frn(42), false, u"notes.txt"},
    {Frn(44), kRootFrn, false, u"$notes"},
    {Frn(45), kRootFrn, true, u"$Recycle.Bin"},
    {Frn(46), kRootFrn, false, u"mft.txt"},
    {Frn(47), Frn(999), false, u"orphan.txt"},
};

const std::vector<std::u16string> kHiddenBelowRoot{
    u"$MFT",     u"$MFTMirr", u"$LogFile",         u"$Volume",         u"$AttrDef",
    u".",        u"$Bitmap",  u"$Boot",            u"$BadClus",        u"$Secure",
    u"$UpCase",  u"$Extend",  u"$Extend\\$Quota",  u"$Extend\\$ObjId", u"$Extend\\$Reparse",
    u"$Extend\\$RmMetadata",  u"$Extend\\$RmMetadata\\$TxfLog",        u"$Extend\\$RmMetadata\\$TxfLog\\$TxfLog.blf",
    u"$Extend\\$UsnJrnl"};

constexpr char kLetters[] = {'M', 'N'};

std::u16string FullPath(const Row& row) { return row.path + u'\\' + row.name; }

std::set<std::u16string> Hidden()
{
    std::set<std::u16string> hidden;
    for (const char letter : kLetters)
    {
        for (const std::u16string& below : kHiddenBelowRoot)
            hidden.insert(std::u16string{static_cast<char16_t>(letter), u':', u'\\'} + below);
    }
    return hidden;
}

std::vector<std::u16string> Paths(const std::vector<Row>& rows)
{
    std::vector<std::u16string> paths;
    for (const Row& row : rows)
        paths.push_back(FullPath(row));
    return paths;
}

std::vector<std::u16string> Without(std::vector<std::u16string> paths, const std::set<std::u16string>& hidden)
{
    std::erase_if(paths, [&](const std::u16string& path) { return hidden.contains(path); });
    return paths;
}

void BuildTwoVolumes(COrvaService& service)
{
    for (const char letter : kLetters)
    {
        const DWORD serial = 0x5E00 + letter;
        pt::AddScriptedVolume(VolumeWith(letter, serial, kRecords));
        ASSERT_TRUE(service.AddVolume(serial, VolumeNameOf(letter).c_str(), 1 << 20, 1 << 16, 0, FALSE));
    }
    ASSERT_EQ(service.CreateDatabase(), 2 * kRecords.size());
}

std::vector<std::u16string> Answer(COrvaService& service, const std::u16string& query, int flag)
{
    return Paths(AllRows(service, service.Query(query.c_str(), flag)));
}
} // namespace

TEST_F(SystemEntriesTest, HidingSystemEntriesLeavesOutExactlyThemInEveryKindOfQuery)
{
    COrvaService service;
    BuildTwoVolumes(service);
    const std::set<std::u16string> hidden = Hidden();
    const struct
    {
        std::u16string query;
        int flag;
    } cases[] = {
        {u"", 0},                      // the all-entries answer, the index tables themselves
        {u"", _QUERY_LANGUAGE},        //
        {u"  ", _QUERY_LANGUAGE},      // a query of no terms is the all-entries answer too
        {u"$", 0},                     // plain keyword
        {u"mft", 0},                   //
        {u"$", _QUERY_LANGUAGE},       // the language: a word, a path term, filters, not
        {u"\\$Extend\\", _QUERY_LANGUAGE},
        {u"ext:blf|txt", _QUERY_LANGUAGE},
        {u"folder:", _QUERY_LANGUAGE},
        {u"!zzz", _QUERY_LANGUAGE},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(Utf8(test.query) + " flag " + std::to_string(test.flag));
        const std::vector<std::u16string> shown = Answer(service, test.query, test.flag);
        const std::vector<std::u16string> expected = Without(shown, hidden);
        EXPECT_EQ(Answer(service, test.query, test.flag | _QUERY_HIDE_SYSTEM), expected);
        EXPECT_FALSE(service.GetResultItem(static_cast<DWORD>(expected.size()), nullptr, 0, nullptr, 0, nullptr,
                                           nullptr, nullptr));
    }
    // Every hidden entry is in the index and shown without the flag; the look-alikes stay.
    const std::vector<std::u16string> all = Answer(service, u"", 0);
    EXPECT_EQ(all.size() - Answer(service, u"", _QUERY_HIDE_SYSTEM).size(), hidden.size());
    const std::vector<std::u16string> kept = Answer(service, u"", _QUERY_HIDE_SYSTEM);
    for (const std::u16string path : {u"N:\\docs\\$MFT", u"N:\\docs\\$Extend\\notes.txt", u"N:\\$notes",
                                      u"N:\\$Recycle.Bin", u"N:\\orphan.txt"})
        EXPECT_NE(std::find(kept.begin(), kept.end(), path), kept.end()) << Utf8(path);
}

// The rows of a hiding all-entries answer pass over positions of the index tables; a
// sort copies the lists without them, and a rebuild leaves the answer's rows as they
// were while the next query finds the system entries of the new index.
TEST_F(SystemEntriesTest, HiddenAllEntriesRowsSurviveSortAndRebuild)
{
    COrvaService service;
    BuildTwoVolumes(service);
    const std::set<std::u16string> hidden = Hidden();

    service.Query(u"", 0);
    ASSERT_TRUE(service.SortResults(ResultOrder::Size, TRUE));
    const std::vector<std::u16string> sorted = Without(Paths(AllRows(service, 2 * kRecords.size())), hidden);
    const DWORD count = service.Query(u"", _QUERY_HIDE_SYSTEM);
    ASSERT_EQ(count, sorted.size());
    ASSERT_TRUE(service.SortResults(ResultOrder::Size, TRUE));
    EXPECT_EQ(Paths(AllRows(service, count)), sorted);

    service.Query(u"", _QUERY_HIDE_SYSTEM);
    const std::vector<std::u16string> before = Paths(AllRows(service, count));
    ASSERT_EQ(service.CreateDatabase(), 2 * kRecords.size());
    EXPECT_EQ(Paths(AllRows(service, count)), before);
    EXPECT_EQ(Answer(service, u"$", _QUERY_LANGUAGE | _QUERY_HIDE_SYSTEM),
              Without(Answer(service, u"$", _QUERY_LANGUAGE), hidden));
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The index build on scripted volumes: timing entries, volume order, name order, parent
// links, and answers a real NTFS would not give.
#include "EngineTestSupport.h"

#include "IndexRecords.h"
#include "UsnEnumeration.h"
#include "WorkerThreads.h"
#include "platform/Exceptions.h"
#include "platform/LastError.h"
#include "platform/Paths.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sched.h>
#include <set>
#include <string>
#include <sys/file.h>
#include <tuple>
#include <unistd.h>

using namespace orva::enginetest;
namespace pt = orva::platform::testing;
using Access = OrvaServiceTestAccess;
using namespace std::string_literals;

namespace
{
using BuildTest = EngineFixture;

const std::vector<std::u16string> kVolumePhases{u"解析USN日志", u"文件夹索引表快速排序", u"转换FRN为缓冲区指针",
                                                u"文件夹名称排序", u"文件名称排序"};

std::vector<std::u16string> FileNamesOfRange(const COrvaService& service, DWORD begin, DWORD end)
{
    std::vector<std::u16string> names;
    for (DWORD i = begin; i < end; ++i)
    {
        const auto node = orva::engine::NodeView::OfFile(Access::FileIndex(service).pointer[i]);
        names.push_back(orva::platform::ToUtf16({node.Name(), node.NameLength()}));
    }
    return names;
}

std::vector<BYTE> Record(ULONGLONG frn, ULONGLONG parent, bool folder, std::u16string_view name)
{
    std::vector<BYTE> bytes;
    pt::AppendUsnRecord(bytes, frn, parent, folder ? kDirectory : 0x20, name);
    return bytes;
}

void Append(std::vector<BYTE>& to, const std::vector<BYTE>& more) { to.insert(to.end(), more.begin(), more.end()); }

COrvaService& Built(COrvaService& service, const std::vector<char>& letters)
{
    for (char letter : letters)
        EXPECT_TRUE(service.AddVolume(0x100 + letter, VolumeNameOf(letter).c_str(), 1 << 20, 1 << 16, 0, FALSE));
    service.CreateDatabase();
    return service;
}
} // namespace

TEST_F(BuildTest, BuildWithoutVolumesWritesOneEntryAndStaysNotReady)
{
    COrvaService service;
    EXPECT_EQ(service.CreateDatabase(), 0u);
    EXPECT_FALSE(Access::Ready(service));
    EXPECT_EQ(service.Query(u"", 0), 0u);
    EXPECT_EQ(PerfLogLabels(), std::vector<std::u16string>{u"COrvaService::CreateDatabase"});
}

// Volumes are built in slot order; one whose device cannot be opened any more adds
// nothing and writes no entry, the others five each.
TEST_F(BuildTest, VolumesBuildInLetterOrderAndAClosedOneIsSkipped)
{
    pt::AddScriptedVolume(VolumeWith('E', 0x100 + 'E', {{0x20, kRootFrn, false, u"e1"}, {0x21, kRootFrn, false, u"e2"}}));
    pt::AddScriptedVolume(VolumeWith('D', 0x100 + 'D', {{0x20, kRootFrn, false, u"d1"}}));
    pt::AddScriptedVolume(VolumeWith('C', 0x100 + 'C', {{0x30, kRootFrn, true, u"c-dir"}, {0x31, 0x30, false, u"c1"}}));
    COrvaService service;
    for (char letter : {'E', 'D', 'C'})
        ASSERT_TRUE(service.AddVolume(0x100 + letter, VolumeNameOf(letter).c_str(), 1 << 20, 1 << 16, 0, FALSE));
    pt::ScriptedVolume closed = VolumeWith('D', 0x100 + 'D', {});
    closed.deviceOpens = false;
    pt::AddScriptedVolume(closed);

    EXPECT_EQ(service.CreateDatabase(), 4u);
    EXPECT_EQ(service.GetItemCount(), 4u);
    std::vector<std::u16string> expected = kVolumePhases;
    expected.insert(expected.end(), kVolumePhases.begin(), kVolumePhases.end());
    expected.push_back(u"COrvaService::CreateDatabase");
    EXPECT_EQ(PerfLogLabels(), expected);

    const CChangeJournal* c = Access::Volume(service, 'C');
    const CChangeJournal* e = Access::Volume(service, 'E');
    EXPECT_EQ(c->GetFileIndexBegin(), 0u);
    EXPECT_EQ(c->GetFileIndexEnd(), 1u);
    EXPECT_EQ(e->GetFileIndexBegin(), 1u);
    EXPECT_EQ(e->GetFileIndexEnd(), 3u);
    EXPECT_EQ(c->GetFolderIndexEnd(), 1u);
    EXPECT_EQ(e->GetFolderIndexBegin(), 1u);
    EXPECT_EQ(e->GetFolderIndexEnd(), 1u);
    ASSERT_EQ(service.Query(u"", 0), 4u);
    EXPECT_EQ(GetRow(service, 1).path, u"C:\\c-dir");
    EXPECT_EQ(GetRow(service, 3).path, u"E:");

    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(CPU_COUNT(&set), 1);
    EXPECT_TRUE(CPU_ISSET(0, &set));
}

TEST_F(BuildTest, NamesSortWithAsciiCaseFoldedAndPrefixesFirst)
{
    std::vector<Entry> records;
    ULONGLONG frn = 0x40;
    for (const char16_t* name : {u"b", u"abc", u"_x", u"B", u"ab", u"Zed", u"a", u"é", u"Ab"})
        records.push_back({frn++, kRootFrn, false, name});
    pt::AddScriptedVolume(VolumeWith('S', 0x100 + 'S', records));
    COrvaService service;
    Built(service, {'S'});
    std::vector<std::u16string> names = FileNamesOfRange(service, 0, Access::FileIndex(service).count);
    ASSERT_EQ(names.size(), records.size());
    // Names equal but for ASCII case sit together in either order.
    for (size_t i = 0; i + 1 < names.size(); ++i)
    {
        if (names[i] == u"B" && names[i + 1] == u"b")
            std::swap(names[i], names[i + 1]);
        if (names[i] == u"Ab" && names[i + 1] == u"ab")
            std::swap(names[i], names[i + 1]);
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"_x", u"a", u"ab", u"Ab", u"abc", u"b", u"B", u"Zed", u"é"}));
}

TEST_F(BuildTest, LinksResolveParentsAndTopLevelEntriesHaveNone)
{
    pt::AddScriptedVolume(VolumeWith('S', 0x100 + 'S',
                                     {{kRootFrn, kRootFrn, true, u"."},
                                      {0x41, 0x40, false, u"deep.txt"},
                                      {0x40, 0x30, true, u"System32"},
                                      {0x30, kRootFrn, true, u"Windows"},
                                      {0x50, kRootFrn, false, u"pagefile.sys"},
                                      {0x60, 0x999, false, u"orphan"},
                                      {0x70, 0x71, true, u"loopA"},
                                      {0x71, 0x70, true, u"loopB"},
                                      {0x72, 0x70, false, u"inloop"}}));
    COrvaService service;
    Built(service, {'S'});
    ASSERT_EQ(service.Query(u"", 0), 9u);
    std::map<std::u16string, Row> rows;
    for (const Row& row : AllRows(service, 9))
        rows[row.name] = row;
    EXPECT_EQ(rows[u"."].path, u"S:");
    EXPECT_TRUE(rows[u"Windows"].folder);
    EXPECT_EQ(rows[u"Windows"].path, u"S:");
    EXPECT_EQ(rows[u"System32"].path, u"S:\\Windows");
    EXPECT_EQ(rows[u"deep.txt"].path, u"S:\\Windows\\System32");
    EXPECT_FALSE(rows[u"deep.txt"].folder);
    EXPECT_EQ(rows[u"pagefile.sys"].path, u"S:");
    EXPECT_EQ(rows[u"orphan"].path, u"S:"); // parent not delivered
    // A parent loop ends: the path is cut where the walk gives up, at a drive root.
    EXPECT_EQ(rows[u"inloop"].path.substr(0, 3), u"S:\\");
    EXPECT_NE(rows[u"inloop"].path.find(u"loopA"), std::u16string::npos);

    // A folder's record keeps its own FRN; the table is in name order.
    const auto& folders = Access::FolderIndex(service);
    std::vector<ULONGLONG> frns;
    for (DWORD i = 0; i < folders.count; ++i)
        frns.push_back(orva::engine::FolderFrn(folders.pointer[i]));
    EXPECT_EQ(frns, (std::vector<ULONGLONG>{kRootFrn, 0x70, 0x71, 0x40, 0x30}));
    std::string path;
    EXPECT_FALSE(Access::RecursivePath(service, folders.pointer[1], path));
}

TEST_F(BuildTest, DuplicateFolderFrnsAreReportedOncePerBuild)
{
    pt::AddScriptedVolume(VolumeWith('S', 0x100 + 'S',
                                     {{0x40, kRootFrn, true, u"one"},
                                            {0x40, kRootFrn, true, u"two"},
                                            {0x40, kRootFrn, true, u"three"},
                                      {0x41, 0x40, false, u"child"}}));
    COrvaService service;
    Built(service, {'S'});
    EXPECT_EQ(boxes, std::vector<std::u16string>{u"EQU"});
    EXPECT_EQ(service.GetItemCount(), 4u);
    boxes.clear();
    EXPECT_EQ(service.CreateDatabase(), 4u); // a rebuild starts afresh
    EXPECT_EQ(boxes, std::vector<std::u16string>{u"EQU"});
    ASSERT_EQ(service.Query(u"child", 0), 1u);
    EXPECT_EQ(GetRow(service, 0).path.substr(0, 3), u"S:\\");
}

// Every answer's walk stops at the first record it cannot trust; what came before
// stays, and the next answer is walked again.
TEST_F(BuildTest, RecordsThatLieEndTheirAnswerWalk)
{
    struct Case
    {
        const char* what;
        void (*spoil)(std::vector<BYTE>& liar); // the liar record alone
    };
    const Case cases[] = {
        {"zero length", [](std::vector<BYTE>& r) { std::memset(r.data(), 0, 4); }},
        {"below the header",
         [](std::vector<BYTE>& r) {
             const DWORD length = 56;
             std::memcpy(r.data(), &length, 4);
         }},
        {"past the valid bytes",
         [](std::vector<BYTE>& r) {
             const DWORD length = 0x8000;
             std::memcpy(r.data(), &length, 4);
         }},
        {"not 8-byte aligned",
         [](std::vector<BYTE>& r) {
             const DWORD length = 66;
             std::memcpy(r.data(), &length, 4);
         }},
        {"name past its record",
         [](std::vector<BYTE>& r) {
             const WORD nameLength = 200;
             std::memcpy(r.data() + offsetof(USN_RECORD_V2, FileNameLength), &nameLength, 2);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        pt::ClearScriptedVolumes();
        std::vector<BYTE> first = pt::EnumHeader(0x50);
        Append(first, Record(0x41, kRootFrn, false, u"before"));
        std::vector<BYTE> liar = Record(0x42, kRootFrn, false, u"liar");
        c.spoil(liar);
        Append(first, liar);
        Append(first, Record(0x43, kRootFrn, false, u"after"));
        std::vector<BYTE> second = pt::EnumHeader(0x60);
        Append(second, Record(0x51, kRootFrn, false, u"next"));
        pt::ScriptedVolume volume = BareVolume('S', 0x100 + 'S');
        volume.enumAnswers = {{first}, {second}};
        pt::ScriptedVolume::Log& log = pt::AddScriptedVolume(volume);
        COrvaService service;
        Built(service, {'S'});
        EXPECT_EQ(FileNamesOfRange(service, 0, Access::FileIndex(service).count),
                  (std::vector<std::u16string>{u"before", u"next"}));
        ASSERT_EQ(log.enumRequests.size(), 3u);
        EXPECT_EQ(log.enumRequests[1].StartFileReferenceNumber, 0x50u);
        EXPECT_EQ(log.openHandles, 0);
    }
}

TEST_F(BuildTest, HeaderOnlyAnswerAddsNothingAndTheWalkContinues)
{
    std::vector<BYTE> last = pt::EnumHeader(0x70);
    Append(last, Record(0x61, kRootFrn, false, u"only"));
    pt::ScriptedVolume volume = BareVolume('S', 0x100 + 'S');
    volume.journal.NextUsn = 31337;
    volume.enumAnswers = {{pt::EnumHeader(0x60)}, {last}};
    pt::ScriptedVolume::Log& log = pt::AddScriptedVolume(volume);
    COrvaService service;
    Built(service, {'S'});
    EXPECT_EQ(service.GetItemCount(), 1u);
    ASSERT_EQ(log.enumRequests.size(), 3u);
    EXPECT_EQ(log.enumRequests[0].StartFileReferenceNumber, 0u);
    EXPECT_EQ(log.enumRequests[1].StartFileReferenceNumber, 0x60u);
    EXPECT_EQ(log.enumRequests[2].StartFileReferenceNumber, 0x70u);
    for (const MFT_ENUM_DATA_V0& request : log.enumRequests)
    {
        EXPECT_EQ(request.LowUsn, 0);
        EXPECT_EQ(request.HighUsn, 31337);
    }
}

// A platform whose answers do not move on would be asked forever.
TEST_F(BuildTest, AnswerThatDoesNotMoveOnEndsTheEnumeration)
{
    pt::ScriptedVolume volume = BareVolume('S', 0x100 + 'S');
    volume.enumerate = [](const MFT_ENUM_DATA_V0&, DWORD) {
        pt::EnumAnswer answer{pt::EnumHeader(0x10)};
        pt::AppendUsnRecord(answer.bytes, 0x0F, kRootFrn, 0x20, u"same");
        return answer;
    };
    pt::ScriptedVolume::Log& log = pt::AddScriptedVolume(volume);
    COrvaService service;
    Built(service, {'S'});
    EXPECT_EQ(log.enumRequests.size(), 2u);
    EXPECT_EQ(service.GetItemCount(), 2u);
}

// A thread that shows progress sees the entries read so far, counted from 0 by every
// build, across the volumes, with the build reading rather than ordering them.
TEST_F(BuildTest, EntriesReadCountEachBuildAcrossTheVolumes)
{
    COrvaService service;
    // (entries read, ordering) at each enumeration request of a volume.
    std::vector<std::pair<ULONGLONG, bool>> seen;
    const auto watched = [&](pt::ScriptedVolume volume) {
        volume.enumerate = [&, answer = volume.enumerate](const MFT_ENUM_DATA_V0& request, DWORD size) {
            seen.emplace_back(service.EntriesRead(), service.Ordering());
            return answer(request, size);
        };
        return volume;
    };
    pt::AddScriptedVolume(watched(VolumeWith('S', 0x100 + 'S', {{0x40, kRootFrn, true, u"a"},
                                                               {0x41, 0x40, false, u"b"},
                                                               {0x42, 0x40, false, u"c"}})));
    pt::AddScriptedVolume(watched(VolumeWith('T', 0x100 + 'T', {{0x40, kRootFrn, false, u"d"}})));
    Built(service, {'S', 'T'});
    for (int build = 0; build < 2; ++build)
    {
        if (build > 0)
        {
            seen.clear();
            service.CreateDatabase();
        }
        // S: its one answer, then the end; T likewise, after S's three entries. The end's
        // request may be made while the answer before it is being filed.
        ASSERT_EQ(seen.size(), 4u) << "build " << build;
        EXPECT_EQ(seen[0], (std::pair<ULONGLONG, bool>{0, false})) << "build " << build;
        EXPECT_LE(seen[1].first, 3u);
        EXPECT_EQ(seen[2], (std::pair<ULONGLONG, bool>{3, false})) << "build " << build;
        EXPECT_GE(seen[3].first, 3u);
        EXPECT_LE(seen[3].first, 4u);
        EXPECT_FALSE(seen[1].second || seen[3].second);
        EXPECT_EQ(service.EntriesRead(), 4u);
        EXPECT_FALSE(service.Ordering());
    }
}

// The enumeration read ahead on a thread of its own (the build's default on more than
// one processor) makes the requests one thread makes, and the build files every answer
// in order: the same index, row for row. Enough entries for many answers, more than the
// reader keeps ahead; and a heap that refuses storage part-way ends the enumeration on
// either side the same way.
TEST_F(BuildTest, ReadingAheadOnAThreadBuildsWhatOneThreadBuilds)
{
    const orva::enginetest::WorkerCountReset reset;
    std::vector<Entry> entries{{0x40, kRootFrn, true, u"top"}};
    for (ULONGLONG i = 0; i < 30000; ++i)
        entries.push_back({0x100 + i, i % 7 == 0 ? 0x40 : 0x100 + i - i % 7, i % 7 == 0,
                           u"entry " + orva::platform::ToUtf16(std::to_string(i * 7919 % 30011))});
    struct Outcome
    {
        std::vector<ULONGLONG> requests;
        DWORD count = 0;
        std::vector<Row> rows;
    };
    const auto sameRows = [](const std::vector<Row>& left, const std::vector<Row>& right) {
        const auto fields = [](const Row& row) { return std::tie(row.name, row.path, row.folder, row.size, row.time); };
        return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                          [&](const Row& l, const Row& r) { return fields(l) == fields(r); });
    };
    const auto build = [&](unsigned workers, unsigned heapAllows) {
        orva::engine::SetWorkerCountForTesting(workers);
        Outcome outcome;
        pt::ClearScriptedVolumes();
        pt::ScriptedVolume volume = VolumeWith('R', 0x100 + 'R', entries);
        volume.enumerate = [&, answer = volume.enumerate](const MFT_ENUM_DATA_V0& request, DWORD size) {
            outcome.requests.push_back(request.StartFileReferenceNumber);
            return answer(request, size);
        };
        pt::AddScriptedVolume(volume);
        COrvaService service;
        EXPECT_TRUE(service.AddVolume(0x100 + 'R', VolumeNameOf('R').c_str(), 1 << 20, 1 << 16, 0, FALSE));
        if (heapAllows != 0)
            pt::HeapFailAfter(heapAllows);
        outcome.count = service.CreateDatabase();
        pt::HeapFailNone();
        outcome.rows = AllRows(service, service.Query(u"", 0));
        return outcome;
    };
    const Outcome alone = build(1, 0);
    ASSERT_EQ(alone.count, entries.size());
    ASSERT_GT(alone.requests.size(), 2 * orva::engine::CUsnEnumeration::kAnswersAhead);
    const Outcome ahead = build(2, 0);
    EXPECT_EQ(ahead.requests, alone.requests);
    EXPECT_EQ(ahead.count, alone.count);
    EXPECT_TRUE(sameRows(ahead.rows, alone.rows));

    // Refused part-way: the same entries stored; the reader may have asked ahead.
    const Outcome refusedAlone = build(1, 12);
    const Outcome refusedAhead = build(2, 12);
    EXPECT_LT(refusedAlone.count, entries.size());
    EXPECT_EQ(refusedAhead.count, refusedAlone.count);
    EXPECT_TRUE(sameRows(refusedAhead.rows, refusedAlone.rows));
    EXPECT_GE(refusedAhead.requests.size(), refusedAlone.requests.size());
}

// Names are stored whole: 255 Chinese characters are 765 UTF-8 bytes.
TEST_F(BuildTest, LongestNtfsNamesAreStoredWhole)
{
    const std::u16string chinese(255, u'名');
    const std::u16string surrogates = [] {
        std::u16string s;
        for (int i = 0; i < 127; ++i)
            s += u"😀";
        return s + u"x";
    }();
    pt::AddScriptedVolume(VolumeWith('S', 0x100 + 'S', {{0x40, kRootFrn, false, chinese},
                                                       {0x41, kRootFrn, true, surrogates}}));
    COrvaService service;
    Built(service, {'S'});
    ASSERT_EQ(service.Query(u"名名名", 0), 1u);
    EXPECT_EQ(GetRow(service, 0).name, chinese);
    ASSERT_EQ(service.Query(u"😀X", 0), 1u);
    EXPECT_EQ(GetRow(service, 0).name, surrogates);
}

TEST_F(BuildTest, LockedPerfLogFailsTheBuildWhichStaysNotReady)
{
    pt::ScriptedVolume::Log& log = pt::AddScriptedVolume(VolumeWith('S', 0x100 + 'S', {{0x40, kRootFrn, false, u"a"}}));
    COrvaService service;
    ASSERT_TRUE(service.AddVolume(0x100 + 'S', VolumeNameOf('S').c_str(), 1 << 20, 1 << 16, 0, FALSE));
    const int holder = ::open("Perf.log", O_RDWR | O_CREAT, 0644);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    EXPECT_THROW(service.CreateDatabase(), CFileException);
    ::close(holder);
    EXPECT_FALSE(Access::Ready(service));
    EXPECT_EQ(service.Query(u"", 0), 0u);
    EXPECT_EQ(log.openHandles, 0);
    EXPECT_EQ(service.CreateDatabase(), 1u);
}

namespace
{
// The name order as the build defines it, written out plainly: bytes compared as
// unsigned values with A-Z taken as a-z, a name that is the start of another first.
bool NameLess(const std::string& left, const std::string& right)
{
    const auto fold = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte;
    };
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(),
                                        [&](char l, char r) { return fold(l) < fold(r); });
}

// The names of a table's entries [0, count) as stored, in table order.
std::vector<std::string> StoredNames(const COrvaService::RecordTable& table, DWORD parentOffset)
{
    std::vector<std::string> names;
    for (DWORD i = 0; i < table.count; ++i)
    {
        const orva::engine::NodeView node{table.pointer[i] + parentOffset};
        names.emplace_back(node.Name(), node.NameLength());
    }
    return names;
}

// Names that meet in every way the order can be decided: case, prefixes, punctuation
// around the letters, bytes above 0x7F, zero bytes, and equal runs across the 16 and 32
// bytes that the sort reads at a time.
std::vector<std::u16string> AwkwardNames()
{
    const std::u16string sixteen = u"abcdefghijklmnop";
    const std::u16string thirtyTwo = sixteen + u"QRSTUVWXYZ012345";
    std::vector<std::u16string> names{u"b", u"B", u"ab", u"AB", u"aB", u"a", u"", u"_x", u"[", u"`", u"{",
                                      u"~", u"é", u"É", u"Ж", u"ж", u"中", u"😀", u"Z", u"z"};
    for (const std::u16string& zeros : {u"ab\0"s, u"ab\0\0"s, u"ab\0c"s, u"ab\0C"s, u"\0"s, u"\0\0"s})
        names.push_back(zeros);
    for (const std::u16string& base : {sixteen, thirtyTwo})
    {
        for (const std::u16string& tail : {u""s, u"q"s, u"Q"s, u"\0"s, u"a"s, u"é"s, u"qq"s})
        {
            names.push_back(base + tail);
            std::u16string upper = base + tail;
            for (char16_t& c : upper)
                c = c >= u'a' && c <= u'z' ? c - (u'a' - u'A') : c;
            names.push_back(upper);
        }
    }
    return names;
}
} // namespace

// Both tables come out in the name order with equal names in enumeration order, over
// the awkward names and over many generated ones, enough for the sort to split buckets
// at every depth and to use its second thread.
TEST_F(BuildTest, NameOrderMatchesAStableSortByTheComparison)
{
    std::vector<std::u16string> fileNames = AwkwardNames();
    std::vector<std::u16string> folderNames = AwkwardNames();
    unsigned seed = 12345;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    const char16_t alphabet[] = {u'a', u'A', u'b', u'B', u'_', u'é', u'\0', u'1'};
    // Shared starts as long as one key, longer, and longer than two keys.
    const std::u16string starts[] = {u"", u"Sixteen-Bytes-Aa", u"sixteen-bytes-aA-and-more",
                                     u"thirty-three-bytes-long-Prefix-AB"};
    for (int i = 0; i < 40000; ++i)
    {
        std::u16string name = starts[i % 8 < 4 ? 0 : i % 4];
        for (unsigned length = next() % 40; length > 0; --length)
            name += alphabet[next() % (i % 3 == 0 ? 8 : 3)];
        (i % 8 == 0 ? folderNames : fileNames).push_back(name);
    }
    // Folders in FRN order are the name sort's input, files in enumeration order.
    std::vector<Entry> records;
    ULONGLONG frn = 0x100;
    for (const std::u16string& name : folderNames)
        records.push_back({frn++, kRootFrn, true, name});
    for (const std::u16string& name : fileNames)
        records.push_back({frn++, kRootFrn, false, name});
    pt::AddScriptedVolume(VolumeWith('S', 0x100 + 'S', records));
    COrvaService service;
    Built(service, {'S'});
    ASSERT_EQ(service.GetItemCount(), records.size());

    for (const bool folders : {true, false})
    {
        SCOPED_TRACE(folders ? "folders" : "files");
        std::vector<std::string> expected;
        for (const std::u16string& name : folders ? folderNames : fileNames)
            expected.push_back(Utf8(name));
        std::stable_sort(expected.begin(), expected.end(), NameLess);
        const std::vector<std::string> stored =
            folders ? StoredNames(Access::FolderIndex(service), orva::engine::kFolderParentOffset)
                    : StoredNames(Access::FileIndex(service), orva::engine::kFileParentOffset);
        ASSERT_EQ(stored.size(), expected.size());
        for (size_t i = 0; i < stored.size(); ++i)
            ASSERT_EQ(stored[i], expected[i]) << "at " << i;
    }
}

// Every entry links to the folder whose FRN equals its parent FRN in all 64 bits, or to
// none, whether the folders are found through record numbers or, when one folder's
// record number is far beyond what the volume holds, by binary search alone.
TEST_F(BuildTest, ParentsAreTheFoldersOfExactlyTheParentFrn)
{
    constexpr ULONGLONG kSeq1 = 0x0001000000000000ull;
    constexpr ULONGLONG kSeq2 = 0x0002000000000000ull;
    const std::vector<Entry> folders{
        {kRootFrn, kRootFrn, true, u"."},
        {kSeq1 | 0x40, kRootFrn, true, u"F40"},
        {kSeq2 | 0x41, kSeq1 | 0x40, true, u"F41"},
        {kSeq1 | 0x42, kRootFrn, true, u"F42a"}, // two sequence numbers of one record
        {kSeq2 | 0x42, kRootFrn, true, u"F42b"},
        {0, kRootFrn, true, u"F0"},
    };
    struct Case
    {
        ULONGLONG parent;
        const char16_t* path; // of the child
    };
    const Case cases[] = {
        {kSeq1 | 0x40, u"S:\\F40"},
        {kSeq2 | 0x41, u"S:\\F40\\F41"},
        {kSeq2 | 0x40, u"S:"},          // stale sequence number
        {0x40, u"S:"},                  // no sequence number
        {kSeq1 | 0x42, u"S:\\F42a"},
        {kSeq2 | 0x42, u"S:\\F42b"},
        {0x0003000000000042ull, u"S:"}, // neither of the two
        {kRootFrn, u"S:"},
        {0, u"S:\\F0"},
        {0x999, u"S:"},                 // not delivered
        {0x0000FFFFFFFFFFFFull, u"S:"}, // far beyond every folder
        {0xFFFFFFFFFFFFFFFFull, u"S:"},
    };
    for (const bool hugeRecordNumber : {false, true})
    {
        SCOPED_TRACE(hugeRecordNumber ? "binary search" : "record numbers");
        pt::ClearScriptedVolumes();
        std::vector<Entry> records = folders;
        ULONGLONG frn = 0x1000;
        for (const Case& c : cases)
        {
            const std::u16string letter(1, u'a' + (frn - 0x1000));
            records.push_back({frn, c.parent, false, u"file" + letter});
            records.push_back({frn + 0x100, c.parent, true, u"dir" + letter});
            ++frn;
        }
        if (hugeRecordNumber)
            records.push_back({kSeq1 | 0x0000FFFFFFFFFFF0ull, kRootFrn, true, u"far"});
        pt::AddScriptedVolume(VolumeWith('S', 0x100 + 'S', records));
        COrvaService service;
        Built(service, {'S'});
        ASSERT_EQ(service.Query(u"", 0), records.size());
        std::map<std::u16string, std::u16string> paths;
        for (const Row& row : AllRows(service, static_cast<DWORD>(records.size())))
            paths[row.name] = row.path;
        for (size_t i = 0; i < std::size(cases); ++i)
        {
            const std::u16string letter(1, u'a' + i);
            EXPECT_EQ(paths[u"file" + letter], cases[i].path) << "case " << i;
            EXPECT_EQ(paths[u"dir" + letter], cases[i].path) << "case " << i;
        }
        EXPECT_EQ(paths[u"F41"], u"S:\\F40");
        EXPECT_TRUE(boxes.empty());
    }
}

// Without working memory for the fast sort and lookup the build falls back to the
// comparison sort and the binary search: still in name order, still linked.
TEST_F(BuildTest, RefusedWorkingMemoryStillSortsAndLinks)
{
    std::vector<Entry> records{{0x100, kRootFrn, true, u"top"}};
    for (ULONGLONG i = 0; i < 3000; ++i)
    {
        const std::u16string name = std::u16string(i % 7, u"aAb_"[i % 4]) + (i % 2 ? u"x" : u"X");
        records.push_back({0x200 + i, 0x100, i % 5 == 0, name});
    }
    std::set<DWORD> counts;
    for (unsigned allowed = 0; allowed < 24; ++allowed)
    {
        SCOPED_TRACE(testing::Message() << "allocations allowed: " << allowed);
        pt::ClearScriptedVolumes();
        pt::AddScriptedVolume(VolumeWith('E', 0x100 + 'E', records));
        COrvaService service;
        ASSERT_TRUE(service.AddVolume(0x100 + 'E', VolumeNameOf('E').c_str(), 1 << 20, 1 << 16, 0, FALSE));
        pt::HeapFailAfter(allowed);
        const DWORD count = service.CreateDatabase();
        pt::HeapFailNone();
        counts.insert(count);
        for (const auto& [table, offset] :
             {std::pair{&Access::FolderIndex(service), orva::engine::kFolderParentOffset},
              std::pair{&Access::FileIndex(service), orva::engine::kFileParentOffset}})
        {
            const std::vector<std::string> names = StoredNames(*table, offset);
            EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), NameLess));
        }
        ASSERT_EQ(service.Query(u"", 0), count);
        for (const Row& row : AllRows(service, count))
            EXPECT_EQ(row.path, row.name == u"top" ? u"E:" : u"E:\\top");
    }
    EXPECT_GT(counts.size(), 1u) << "no refusal changed what the build stored";
}

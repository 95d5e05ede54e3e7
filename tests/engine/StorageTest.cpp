// SPDX-License-Identifier: GPL-3.0-or-later
// The name pool, the growable tables and the block allocator: boundaries, refusals and
// the order in which a service gives its memory back.
#include "EngineTestSupport.h"

#include "IndexRecords.h"
#include "platform/LastError.h"
#include "platform/TextConversion.h"

#include <dlfcn.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <tuple>

using orva::enginetest::EngineFixture;
namespace pt = orva::platform::testing;
using Access = OrvaServiceTestAccess;

namespace
{
using StorageTest = EngineFixture;

// Every HeapFree of the process passes here while `g_recordFrees` is set, so the test
// sees the order in which the service releases its memory.
bool g_recordFrees = false;
std::vector<LPVOID> g_frees;
} // namespace

BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID memory)
{
    using Real = BOOL (*)(HANDLE, DWORD, LPVOID);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "_Z8HeapFreePvjS_"));
    if (g_recordFrees)
        g_frees.push_back(memory);
    return real(heap, flags, memory);
}

TEST_F(StorageTest, FreshServiceHoldsNoMemory)
{
    COrvaService service;
    EXPECT_EQ(Access::FolderIndex(service).pointer, nullptr);
    EXPECT_EQ(Access::FileIndex(service).pointer, nullptr);
    EXPECT_EQ(Access::FolderResult(service).pointer, nullptr);
    EXPECT_EQ(Access::FileResult(service).pointer, nullptr);
    EXPECT_EQ(Access::Heap(service).GetBlockTable(), nullptr);
    EXPECT_EQ(Access::Heap(service).GetBlockCount(), 0u);
    EXPECT_EQ(Access::PoolLimit(service), 0u);
    EXPECT_EQ(service.Query(u"", 0), 0u);
}

TEST_F(StorageTest, RoomTestOpensNewBlockAtLimit)
{
    COrvaService service;
    BYTE* first = Access::PlaceRecord(service, 11, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, Access::CurrentBlock(service));
    EXPECT_EQ(Access::Heap(service).GetTableCapacity(), 4096u);
    EXPECT_EQ(Access::Heap(service).GetBlockCount(), 1u);

    struct Case
    {
        DWORD header;
        DWORD name;
        DWORD sum; // cursor + header + name
        bool newBlock;
    };
    const Case cases[] = {
        {11, 0, 65535, false}, {19, 0, 65535, false},  {19, 765, 65535, false},
        {11, 5, 65536, true},  {19, 765, 65536, true}, {19, 0, 65537, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "header " << c.header << " name " << c.name << " sum " << c.sum);
        const DWORD blocks = Access::Heap(service).GetBlockCount();
        BYTE* block = Access::CurrentBlock(service);
        Access::PoolCursor(service) = c.sum - c.header - c.name;
        BYTE* at = Access::PlaceRecord(service, c.header, c.name);
        if (c.newBlock)
        {
            EXPECT_EQ(Access::Heap(service).GetBlockCount(), blocks + 1);
            EXPECT_EQ(at, Access::CurrentBlock(service));
            EXPECT_NE(at, block);
            EXPECT_EQ(Access::PoolCursor(service), 0u);
        }
        else
        {
            EXPECT_EQ(Access::Heap(service).GetBlockCount(), blocks);
            EXPECT_EQ(at, block + c.sum - c.header - c.name);
        }
    }
}

TEST_F(StorageTest, TableGrowsBy64KiBAndNewSpaceReadsZero)
{
    COrvaService::RecordTable table{};
    BYTE marker = 0;
    ASSERT_EQ(Access::Append(table, &marker), 1u);
    EXPECT_EQ(table.capacity, 0x10000u);
    for (DWORD i = 2; i <= 8192; ++i)
        ASSERT_EQ(Access::Append(table, &marker), i);
    EXPECT_EQ(table.capacity, 0x10000u);
    ASSERT_EQ(Access::Append(table, &marker), 8193u);
    EXPECT_EQ(table.capacity, 0x20000u);
    for (DWORD i = 0; i < 8193; ++i)
        ASSERT_EQ(table.pointer[i], &marker);
    for (DWORD i = 8193; i < 16384; ++i)
        ASSERT_EQ(table.pointer[i], nullptr) << i;
    HeapFree(GetProcessHeap(), 0, table.pointer);
}

// The block table grows instead of refusing the 4097th block; a refused growth refuses
// the block and keeps the table as it was.
TEST_F(StorageTest, BlockTableGrowsWhenFull)
{
    CHeapManager manager;
    for (int i = 0; i < 4096; ++i)
        ASSERT_NE(manager.Alloc(16), nullptr) << i;
    const std::vector<LPVOID> before(manager.GetBlockTable(), manager.GetBlockTable() + 4096);
    pt::HeapFailAfter(0);
    EXPECT_EQ(manager.Alloc(16), nullptr);
    pt::HeapFailNone();
    EXPECT_EQ(manager.GetBlockCount(), 4096u);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), manager.GetBlockTable()));

    ASSERT_NE(manager.Alloc(16), nullptr);
    EXPECT_EQ(manager.GetBlockCount(), 4097u);
    EXPECT_EQ(manager.GetTableCapacity(), 8192u);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), manager.GetBlockTable()));

    // Freeing a run: the blocks after it move down in their order.
    const std::vector<LPVOID> grown(manager.GetBlockTable(), manager.GetBlockTable() + 4097);
    g_frees.clear();
    g_recordFrees = true;
    manager.FreeBlocks(10, 3);
    g_recordFrees = false;
    EXPECT_EQ(g_frees, std::vector<LPVOID>(grown.begin() + 10, grown.begin() + 13));
    ASSERT_EQ(manager.GetBlockCount(), 4094u);
    EXPECT_TRUE(std::equal(grown.begin(), grown.begin() + 10, manager.GetBlockTable()));
    EXPECT_TRUE(std::equal(grown.begin() + 13, grown.end(), manager.GetBlockTable() + 10));
}

// Regression: the pool held at most 4096 blocks (256 MiB of records) for all volumes,
// and a build past that ended with what it had stored; past half of it the records were
// not laid out in table order. A volume of long names that needs more blocks is indexed
// whole and laid out.
TEST_F(StorageTest, VolumePastTheOldBlockLimitIsIndexedWhole)
{
    // 266-byte file records: 246 to a block, so 1,050,000 of them take about 4,270.
    constexpr ULONGLONG kRecords = 1050000;
    const auto nameOf = [](ULONGLONG number) {
        const std::string digits = std::to_string(number) + "-";
        std::u16string name(digits.begin(), digits.end());
        name.resize(255, u'x');
        return name;
    };
    pt::ScriptedVolume volume = orva::enginetest::BareVolume('G', 0x4747);
    volume.enumerate = [&](const MFT_ENUM_DATA_V0& request, DWORD outSize) {
        pt::EnumAnswer answer;
        ULONGLONG next = std::max<ULONGLONG>(request.StartFileReferenceNumber & 0xFFFFFFFFFFFFull, 0x40);
        if (next >= 0x40 + kRecords)
            return pt::EnumAnswer{{}, false, ERROR_HANDLE_EOF};
        answer.bytes = pt::EnumHeader(0);
        while (next < 0x40 + kRecords && answer.bytes.size() + 600 < outSize)
        {
            pt::AppendUsnRecord(answer.bytes, (1ull << 48) | next, volume.rootFrn, FILE_ATTRIBUTE_ARCHIVE,
                                nameOf(next - 0x40));
            ++next;
        }
        std::memcpy(answer.bytes.data(), &next, sizeof next);
        return answer;
    };
    pt::AddScriptedVolume(volume);
    COrvaService service;
    ASSERT_TRUE(service.AddVolume(0x4747, orva::enginetest::VolumeNameOf('G').c_str(), 1 << 20, 1 << 16, 0, FALSE));
    ASSERT_EQ(service.CreateDatabase(), kRecords);
    EXPECT_GT(Access::Heap(service).GetBlockCount(), 4096u);
    EXPECT_TRUE(Access::LaidOut(service));
    ASSERT_EQ(service.Query(u"1049999-", 0), 1u);
    EXPECT_EQ(orva::enginetest::GetRow(service, 0).name, nameOf(1049999));
    EXPECT_EQ(service.Query(u"0-xxx", 0), kRecords / 10) << "every number ending in 0";
}

TEST_F(StorageTest, RefusedTableBlockOrGrowthChangesNothing)
{
    {
        CHeapManager manager;
        pt::HeapFailAfter(0, 1); // the block table
        EXPECT_EQ(manager.Alloc(64), nullptr);
        EXPECT_EQ(manager.GetBlockTable(), nullptr);
        EXPECT_NE(manager.Alloc(64), nullptr);
        EXPECT_EQ(manager.GetBlockCount(), 1u);
    }
    {
        CHeapManager manager;
        pt::HeapFailAfter(1, 1); // the first block
        EXPECT_EQ(manager.Alloc(64), nullptr);
        EXPECT_NE(manager.GetBlockTable(), nullptr);
        EXPECT_EQ(manager.GetBlockCount(), 0u);
    }
    {
        COrvaService::RecordTable table{};
        BYTE marker = 0;
        pt::HeapFailAfter(0, 1);
        EXPECT_EQ(Access::Append(table, &marker), 0u);
        EXPECT_EQ(table.pointer, nullptr);
        for (DWORD i = 1; i <= 8192; ++i)
            ASSERT_EQ(Access::Append(table, &marker), i);
        pt::HeapFailAfter(0, 1); // the growth to 0x20000
        EXPECT_EQ(Access::Append(table, &marker), 0u);
        EXPECT_EQ(table.count, 8192u);
        EXPECT_EQ(table.capacity, 0x10000u);
        EXPECT_EQ(table.pointer[8191], &marker);
        HeapFree(GetProcessHeap(), 0, table.pointer);
    }
}

// Whatever allocation the heap refuses, the build ends that volume with the records it
// stored, each one whole and linked.
TEST_F(StorageTest, BuildEndsCleanlyWhenTheHeapRefuses)
{
    std::vector<orva::enginetest::Entry> records{
        {orva::enginetest::kRootFrn, orva::enginetest::kRootFrn, true, u"."},
        {0x100, orva::enginetest::kRootFrn, true, u"top"}};
    for (ULONGLONG i = 0; i < 20000; ++i)
        records.push_back({0x200 + i, 0x100, (i % 4) == 0, u"entry-" + std::u16string(1, u'a' + i % 26)});
    std::set<DWORD> counts;
    for (unsigned allowed = 0; allowed < 14; ++allowed)
    {
        SCOPED_TRACE(testing::Message() << "allocations allowed: " << allowed);
        pt::ClearScriptedVolumes();
        pt::AddScriptedVolume(orva::enginetest::VolumeWith('E', 0xE, records));
        COrvaService service;
        ASSERT_TRUE(
            service.AddVolume(0xE, orva::enginetest::VolumeNameOf('E').c_str(), 1 << 20, 1 << 16, 0, FALSE));
        pt::HeapFailAfter(allowed);
        const DWORD count = service.CreateDatabase();
        pt::HeapFailNone();
        counts.insert(count);
        EXPECT_LE(count, records.size());
        EXPECT_EQ(Access::Ready(service), count != 0 ? TRUE : FALSE);
        const DWORD stored = Access::FolderIndex(service).count + Access::FileIndex(service).count;
        EXPECT_EQ(stored, count);
        ASSERT_EQ(service.Query(u"", 0), count);
        for (const orva::enginetest::Row& row : orva::enginetest::AllRows(service, count))
        {
            if (row.name == u"top" || row.name == u".")
                EXPECT_EQ(row.path, u"E:");
            else
                EXPECT_EQ(row.path, u"E:\\top") << orva::enginetest::Utf8(row.name);
        }
    }
    EXPECT_GT(counts.size(), 1u) << "no refusal changed what the build stored";
}

// The result lists of an all-entries query are the index tables: freed once.
TEST_F(StorageTest, DestructorReleasesTablesThenBlocksThenBlockTable)
{
    std::vector<orva::enginetest::Entry> records;
    for (ULONGLONG i = 0; i < 6000; ++i)
        records.push_back(
            {0x100 + i, orva::enginetest::kRootFrn, (i % 2) == 0, u"name-" + std::u16string(40, u'x')});
    pt::AddScriptedVolume(orva::enginetest::VolumeWith('F', 0xF, records));
    for (const char16_t* keyword : {u"name", u""})
    {
        SCOPED_TRACE(orva::enginetest::Utf8(keyword));
        auto* service = new COrvaService();
        ASSERT_TRUE(
            service->AddVolume(0xF, orva::enginetest::VolumeNameOf('F').c_str(), 1 << 20, 1 << 16, 0, FALSE));
        ASSERT_EQ(service->CreateDatabase(), 6000u);
        ASSERT_EQ(service->Query(keyword, 0), 6000u);

        std::vector<LPVOID> expected{Access::FolderIndex(*service).pointer,
                                     Access::FileIndex(*service).pointer};
        if (keyword[0] != u'\0')
        {
            expected.push_back(Access::FolderResult(*service).pointer);
            expected.push_back(Access::FileResult(*service).pointer);
        }
        const CHeapManager& heap = Access::Heap(*service);
        ASSERT_GT(heap.GetBlockCount(), 2u);
        for (DWORD i = 0; i < heap.GetBlockCount(); ++i)
            expected.push_back(heap.GetBlockTable()[i]);
        expected.push_back(const_cast<LPVOID*>(heap.GetBlockTable()));

        g_frees.clear();
        g_recordFrees = true;
        delete service;
        g_recordFrees = false;
        EXPECT_EQ(g_frees, expected);
    }
}

namespace
{
using orva::enginetest::Entry;
using orva::enginetest::kRootFrn;

// A tree in MFT-like order, children before their folders: 40 top folders, 10 folders
// in each, 50 files in each of those.
std::vector<Entry> TreeRecords()
{
    std::vector<Entry> records;
    for (ULONGLONG top = 0; top < 40; ++top)
    {
        const ULONGLONG topFrn = 0x1000 + top;
        for (ULONGLONG sub = 0; sub < 10; ++sub)
        {
            const ULONGLONG subFrn = 0x10000 + top * 10 + sub;
            for (ULONGLONG file = 0; file < 50; ++file)
            {
                const std::string name = "file-" + std::to_string(top) + "-" + std::to_string(sub) + "-" +
                                         std::to_string(file) + (file % 3 == 0 ? ".TXT" : ".dat");
                records.push_back(
                    {0x100000 + subFrn * 64 + file, subFrn, false, std::u16string(name.begin(), name.end())});
            }
            const std::string name = "Sub-" + std::to_string(top) + "-" + std::to_string(sub);
            records.push_back({subFrn, topFrn, true, std::u16string(name.begin(), name.end())});
        }
        const std::string name = "top-" + std::to_string(top);
        records.push_back({topFrn, kRootFrn, true, std::u16string(name.begin(), name.end())});
    }
    return records;
}

using RowKey = std::tuple<std::u16string, std::u16string, bool>;

// The rows the straightforward algorithm gives for the first `stored` records of a
// volume: each path walks the parents among those records up to the root, a parent not
// stored ending the walk.
std::vector<RowKey> ReferenceRows(char letter, const std::vector<Entry>& records, size_t stored)
{
    std::map<ULONGLONG, const Entry*> folders;
    for (size_t i = 0; i < stored; ++i)
    {
        if (records[i].folder)
            folders[records[i].frn] = &records[i];
    }
    std::vector<RowKey> rows;
    for (size_t i = 0; i < stored; ++i)
    {
        std::u16string path;
        for (auto at = folders.find(records[i].parent); at != folders.end();
             at = folders.find(at->second->parent))
            path = u"\\" + at->second->name + path;
        rows.emplace_back(records[i].name, std::u16string{static_cast<char16_t>(letter), u':'} + path,
                          records[i].folder);
    }
    return rows;
}

std::vector<RowKey> SortedRows(COrvaService& service, DWORD count)
{
    std::vector<RowKey> rows;
    for (const orva::enginetest::Row& row : orva::enginetest::AllRows(service, count))
        rows.emplace_back(row.name, row.path, row.folder);
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Every record of both tables lies in a pool block, folders then files in table order,
// one right after the other or at the start of a block not used before, and each block
// keeps 16 zero bytes after its last record. Returns the blocks the records use.
size_t ExpectLaidOutInTableOrder(const COrvaService& service)
{
    const CHeapManager& heap = Access::Heap(service);
    std::vector<const BYTE*> blocks;
    for (DWORD i = 0; i < heap.GetBlockCount(); ++i)
        blocks.push_back(static_cast<const BYTE*>(heap.GetBlockTable()[i]));
    std::sort(blocks.begin(), blocks.end());
    std::set<const BYTE*> used;
    const BYTE* block = nullptr;
    const BYTE* end = nullptr;
    const auto closeBlock = [&]
    {
        if (block == nullptr)
            return;
        EXPECT_LE(end + 16, block + 0x10000);
        EXPECT_TRUE(std::all_of(end, end + 16, [](BYTE b) { return b == 0; }));
    };
    for (const auto& [table, parentOffset] :
         {std::pair{&Access::FolderIndex(service), orva::engine::kFolderParentOffset},
          std::pair{&Access::FileIndex(service), orva::engine::kFileParentOffset}})
    {
        for (DWORD i = 0; i < table->count; ++i)
        {
            const BYTE* record = table->pointer[i];
            if (record != end)
            {
                auto after = std::upper_bound(blocks.begin(), blocks.end(), record);
                if (after == blocks.begin())
                {
                    ADD_FAILURE() << "record outside the pool";
                    return used.size();
                }
                closeBlock();
                block = *(after - 1);
                EXPECT_EQ(record, block);
                EXPECT_TRUE(used.insert(block).second);
            }
            end = record + parentOffset + orva::engine::kCommonNameOffset +
                  orva::engine::NodeView{record + parentOffset}.NameLength();
            EXPECT_LE(end, block + 0x10000);
        }
    }
    closeBlock();
    return used.size();
}
} // namespace

// After the build the records are copied in table order and the build's own blocks
// freed: parents, paths and answers are those of the straightforward algorithm for a
// single build, a rebuild (whose earlier rows stay readable), two volumes with the same
// FRNs, builds cut short by a refused block or table growth, and a build whose layout
// the heap refused (the records then stay where they were placed). Three workers lay the
// records out, each its own part of the two tables, the first part crossing from the
// folders into the files.
TEST_F(StorageTest, IndexLaidOutOnThreeWorkersKeepsParentsPathsAndAnswers)
{
    const orva::enginetest::WorkerCountReset reset;
    orva::engine::SetWorkerCountForTesting(3);
    const std::vector<Entry> records = TreeRecords();
    const std::vector<std::u16string> keywords{u"top-1", u"SUB-3-", u"-7.txt", u"e-2", u"zzz"};
    enum class Kind
    {
        Single,
        Rebuild,
        TwoVolumes,
        CutShort,
        LayoutRefused
    };
    struct Case
    {
        Kind kind;
        unsigned allowed; // allocations before the refused one (CutShort)
    };
    for (const Case& c :
         {Case{Kind::Single, 0}, Case{Kind::Rebuild, 0}, Case{Kind::TwoVolumes, 0}, Case{Kind::CutShort, 4},
          Case{Kind::CutShort, 6}, Case{Kind::CutShort, 9}, Case{Kind::LayoutRefused, 0}})
    {
        SCOPED_TRACE(testing::Message() << "case " << static_cast<int>(c.kind) << ", allowed " << c.allowed);
        pt::ClearScriptedVolumes();
        pt::AddScriptedVolume(orva::enginetest::VolumeWith('M', 0x4D, records));
        pt::AddScriptedVolume(orva::enginetest::VolumeWith('N', 0x4E, records));
        const auto make = [&]
        {
            auto service = std::make_unique<COrvaService>();
            EXPECT_TRUE(service->AddVolume(0x4D, orva::enginetest::VolumeNameOf('M').c_str(), 1 << 20,
                                           1 << 16, 0, FALSE));
            if (c.kind == Kind::TwoVolumes)
            {
                EXPECT_TRUE(service->AddVolume(0x4E, orva::enginetest::VolumeNameOf('N').c_str(), 1 << 20,
                                               1 << 16, 0, FALSE));
            }
            return service;
        };
        std::unique_ptr<COrvaService> service = make();
        size_t earlierBlocks = 0;
        DWORD count = 0;
        if (c.kind == Kind::Rebuild)
        {
            ASSERT_EQ(service->CreateDatabase(), records.size());
            earlierBlocks = ExpectLaidOutInTableOrder(*service);
            const DWORD all = service->Query(u"", 0);
            const std::vector<orva::enginetest::Row> before = orva::enginetest::AllRows(*service, 300);
            count = service->CreateDatabase();
            // The rows of the query before the rebuild, until the next query.
            const std::vector<orva::enginetest::Row> after = orva::enginetest::AllRows(*service, 300);
            ASSERT_EQ(all, records.size());
            for (size_t i = 0; i < before.size(); ++i)
                EXPECT_EQ(std::tie(after[i].name, after[i].path), std::tie(before[i].name, before[i].path))
                    << i;
        }
        else if (c.kind == Kind::CutShort)
        {
            pt::HeapFailAfter(c.allowed, 1);
            count = service->CreateDatabase();
            pt::HeapFailNone();
            ASSERT_LT(count, records.size());
            ASSERT_GT(count, 0u);
        }
        else if (c.kind == Kind::LayoutRefused)
        {
            // The fewest allocations with which the build stores every record: the
            // layout's first block is then the one refused.
            unsigned low = 0;
            unsigned high = 4096;
            while (low < high)
            {
                const unsigned middle = (low + high) / 2;
                service = make();
                pt::HeapFailAfter(middle);
                const bool whole = service->CreateDatabase() == records.size();
                pt::HeapFailNone();
                if (whole)
                    high = middle;
                else
                    low = middle + 1;
            }
            service = make();
            const DWORD blocksBefore = Access::Heap(*service).GetBlockCount();
            pt::HeapFailAfter(low);
            count = service->CreateDatabase();
            pt::HeapFailNone();
            ASSERT_EQ(count, records.size());
            EXPECT_FALSE(Access::LaidOut(*service));
            EXPECT_GT(Access::Heap(*service).GetBlockCount(), blocksBefore);
        }
        else
            count = service->CreateDatabase();

        std::vector<RowKey> expected =
            ReferenceRows('M', records, c.kind == Kind::CutShort ? count : records.size());
        if (c.kind == Kind::TwoVolumes)
        {
            const std::vector<RowKey> second = ReferenceRows('N', records, records.size());
            expected.insert(expected.end(), second.begin(), second.end());
        }
        ASSERT_EQ(count, expected.size());
        if (c.kind != Kind::LayoutRefused)
        {
            ASSERT_TRUE(Access::LaidOut(*service));
            // The blocks the enumeration filled are gone; a rebuild keeps the earlier ones.
            EXPECT_EQ(ExpectLaidOutInTableOrder(*service) + earlierBlocks,
                      Access::Heap(*service).GetBlockCount());
        }

        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(service->Query(u"", 0), count);
        EXPECT_EQ(SortedRows(*service, count), expected);
        for (const std::u16string& keyword : keywords)
        {
            std::vector<RowKey> matching;
            for (const RowKey& row : expected)
            {
                if (StrStrIW(std::get<0>(row).c_str(), keyword.c_str()) != nullptr)
                    matching.push_back(row);
            }
            EXPECT_EQ(SortedRows(*service, service->Query(keyword.c_str(), 0)), matching)
                << orva::enginetest::Utf8(keyword);
        }
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The last step of a build: the records of both index tables copied into fresh pool
// blocks in table order. The tables are in name order while the enumeration placed the
// records in the pool in MFT order, so a keyword scan, which walks the tables in order,
// would otherwise jump through the pool; after this step it reads memory in sequence.
//
// Order of calls: StartLayout when a build starts (before any record is placed),
// LayOutRecords when every volume is stored, sorted and linked, before the ready flag is
// set. Nothing else moves a record.
//
// LayOutRecords:
//   1. Reserve enough blocks before anything is written, without reading a record: the
//      build's records fill the blocks the enumeration took, and perhaps part of the
//      block an earlier build left open; a laid-out block is left only when the next
//      record would not fit before its NameMatcher::kPadding readable bytes (the scan
//      reads a name 16 bytes at a time), so it holds at least its size less the padding
//      and the largest record, and each part (step 2) leaves one block part-filled. When
//      the heap refuses a block (or the block table's growth), the blocks taken go back
//      and the index stays as it was: the scan then reads the records through the table,
//      a few entries ahead.
//   2. Copy the folders and then the files in table order, the two tables taken as one
//      sequence cut into a part per worker (WorkerThreads.h): the copy reads records
//      scattered through the pool, and the processors wait on those reads side by side.
//      Each part packs its records into blocks it takes from the reserved ones in turn;
//      each old folder's FRN field takes the address of its copy, a forwarding address
//      (the copy keeps the FRN, and nothing reads the old record afterwards). The
//      reserved blocks left unused go back.
//   3. Map every copy's parent reference, an old folder's address, through the
//      forwarding address found there, on the same parts.
//   4. Note where in each table a run of records starts, a record that does not follow
//      the one before in memory (m_layoutRuns): the keyword scan reads a run's bytes
//      whole.
//   5. Free the blocks this build filled while enumerating, and hand the free memory back
//      to the system. Blocks of earlier builds stay: the result lists of the last query
//      may point into them.
//
// Example, on one worker: folder table [Docs at B+40, Apps at B+0], file table [a.txt at
// B+80 with parent B+40]. The copies are Docs at N+0 (19 + 4 bytes), Apps at N+23 and
// a.txt at N+46 with parent N+0, read through Docs' old FRN field; block B is freed.
#include "orva/OrvaService.h"

#include "IndexRecords.h"
#include "NameMatcher.h"
#include "WorkerThreads.h"
#include "platform/Heap.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

using namespace orva::engine;

namespace
{
constexpr DWORD kPadding = static_cast<DWORD>(NameMatcher::kPadding);
static_assert(kFolderHeaderSize + kMaxNameBytes + kPadding <= kBlockSize);
// The fewest records a part of the copy is given (PartCount).
constexpr DWORD kLeastPerPart = 4096;

DWORD RecordSize(const BYTE* record, DWORD parentOffset)
{
    return parentOffset + kCommonNameOffset + NodeView{record + parentOffset}.NameLength();
}

// Hands out room for records one after another, leaving kPadding zero bytes after the
// last record of each block. The blocks come in turn from a list that other packers may
// share.
class Packer
{
public:
    Packer() = default;
    Packer(LPVOID const* blocks, std::atomic<DWORD>* taken) : m_blocks(blocks), m_taken(taken) {}

    BYTE* Take(DWORD size)
    {
        if (m_block == nullptr || m_used + size + kPadding > kBlockSize)
        {
            Pad();
            m_block = static_cast<BYTE*>(m_blocks[m_taken->fetch_add(1, std::memory_order_relaxed)]);
            m_used = 0;
        }
        BYTE* at = m_block + m_used;
        m_used += size;
        return at;
    }

    // Pads the last block; call once, after the last Take.
    void Pad()
    {
        if (m_block != nullptr)
            std::memset(m_block + m_used, 0, kPadding);
    }

    BYTE* LastBlock() const { return m_block; }
    DWORD Used() const { return m_used; }

private:
    LPVOID const* m_blocks = nullptr;
    std::atomic<DWORD>* m_taken = nullptr;
    BYTE* m_block = nullptr;
    DWORD m_used = 0;
};

// Blocks enough for the records of `entries` index entries stored in `filled` blocks of
// the enumeration and at most one block of an earlier build, packed by `parts` packers.
DWORD BlocksEnough(DWORD filled, DWORD entries, unsigned parts)
{
    if (entries == 0)
        return 0;
    constexpr DWORD kLargestRecord = kFolderHeaderSize + kMaxNameBytes;
    constexpr ULONGLONG kLeastHeld = kBlockSize - kPadding - kLargestRecord + 1;
    return static_cast<DWORD>((ULONGLONG{filled} + 1) * kBlockSize / kLeastHeld + parts);
}

// The folder table followed by the file table, as one sequence of positions.
class BothTables
{
public:
    BothTables(COrvaService::RecordTable& folders, COrvaService::RecordTable& files)
        : m_folders(folders), m_files(files)
    {
    }

    DWORD Count() const { return m_folders.count + m_files.count; }
    bool IsFolder(DWORD position) const { return position < m_folders.count; }
    BYTE*& Entry(DWORD position) const
    {
        return IsFolder(position) ? m_folders.pointer[position] : m_files.pointer[position - m_folders.count];
    }
    DWORD ParentOffset(DWORD position) const { return IsFolder(position) ? kFolderParentOffset : kFileParentOffset; }

private:
    COrvaService::RecordTable& m_folders;
    COrvaService::RecordTable& m_files;
};

// Copies the records at positions [begin, end), each old folder forwarding to its copy.
void CopyRecords(const BothTables& tables, DWORD begin, DWORD end, Packer& packer)
{
    // The old records lie anywhere in the pool: ask for a few ahead so that their reads
    // overlap.
    constexpr DWORD kAhead = 8;
    for (DWORD i = begin; i < end; ++i)
    {
        if (i + kAhead < end)
            __builtin_prefetch(tables.Entry(i + kAhead) + tables.ParentOffset(i + kAhead) + kCommonNameLengthOffset);
        BYTE*& entry = tables.Entry(i);
        BYTE* old = entry;
        const DWORD size = RecordSize(old, tables.ParentOffset(i));
        BYTE* copy = packer.Take(size);
        std::memcpy(copy, old, size);
        if (tables.IsFolder(i))
            WriteU64(old + kFolderFrnOffset, reinterpret_cast<DWORD_PTR>(copy));
        entry = copy;
    }
    packer.Pad();
}

void MapParents(const BothTables& tables, DWORD begin, DWORD end)
{
    for (DWORD i = begin; i < end; ++i)
    {
        BYTE* field = tables.Entry(i) + tables.ParentOffset(i);
        const ULONGLONG old = ReadU64(field);
        if (old != 0)
            WriteU64(field,
                     ReadU64(reinterpret_cast<const BYTE*>(static_cast<DWORD_PTR>(old)) + kFolderFrnOffset));
    }
}

// Notes in `runStarts` (room reserved) each table position after the first whose record
// does not follow the one before in memory.
void NoteRuns(const COrvaService::RecordTable& table, DWORD parentOffset, std::vector<DWORD>& runStarts)
{
    for (DWORD i = 1; i < table.count; ++i)
    {
        if (table.pointer[i] != table.pointer[i - 1] + RecordSize(table.pointer[i - 1], parentOffset))
            runStarts.push_back(i);
    }
}
} // namespace

DWORD COrvaService::StartLayout()
{
    m_recordsLaidOut = FALSE;
    m_layoutRuns[0].clear();
    m_layoutRuns[1].clear();
    // The rebuild starts from empty tables; result lists that are the old tables keep
    // them, and free them with the next query.
    if (m_resultsShareIndex)
    {
        m_folderIndex = RecordTable{};
        m_fileIndex = RecordTable{};
        m_resultsShareIndex = FALSE;
    }
    return m_heapManager.GetBlockCount();
}

BOOL COrvaService::LayOutRecords(DWORD firstBuildBlock)
{
    const BothTables tables(m_folderIndex, m_fileIndex);
    const DWORD entries = tables.Count();
    const unsigned parts = PartCount(entries, kLeastPerPart);
    const DWORD enumerated = m_heapManager.GetBlockCount();
    const DWORD reserved = BlocksEnough(enumerated - firstBuildBlock, entries, parts);
    try
    {
        // A table's runs start in distinct blocks.
        m_layoutRuns[0].reserve(reserved);
        m_layoutRuns[1].reserve(reserved);
    }
    catch (const std::bad_alloc&)
    {
        return FALSE;
    }
    for (DWORD taken = 0; taken < reserved; ++taken)
    {
        if (m_heapManager.Alloc(kBlockSize) == nullptr)
        {
            m_heapManager.FreeBlocks(enumerated, taken);
            return FALSE;
        }
    }

    std::atomic<DWORD> blocksTaken{0};
    Packer packers[kMaxWorkers];
    OnEqualParts(parts, entries, [&](unsigned part, DWORD begin, DWORD end) {
        packers[part] = Packer(m_heapManager.GetBlockTable() + enumerated, &blocksTaken);
        CopyRecords(tables, begin, end, packers[part]);
    });
    m_heapManager.FreeBlocks(enumerated + blocksTaken.load(), reserved - blocksTaken.load());
    OnEqualParts(parts, entries, [&](unsigned, DWORD begin, DWORD end) { MapParents(tables, begin, end); });
    NoteRuns(m_folderIndex, kFolderParentOffset, m_layoutRuns[0]);
    NoteRuns(m_fileIndex, kFileParentOffset, m_layoutRuns[1]);

    LPVOID const* blocks = m_heapManager.GetBlockTable();
    const bool currentFreed =
        m_currentBlock != nullptr &&
        std::find(blocks + firstBuildBlock, blocks + enumerated, m_currentBlock) != blocks + enumerated;
    m_heapManager.FreeBlocks(firstBuildBlock, enumerated - firstBuildBlock);
    if (currentFreed)
    {
        // A later build goes on after the last record laid out.
        const Packer& last = packers[parts - 1];
        m_currentBlock = last.LastBlock();
        m_poolCursor = m_currentBlock != nullptr ? last.Used() : 0;
        m_poolLimit = m_currentBlock != nullptr ? kBlockSize : 0;
    }
    HeapCompact(GetProcessHeap(), 0);
    m_recordsLaidOut = TRUE;
    return TRUE;
}

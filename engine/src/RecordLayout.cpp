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
//      and the largest record. When the heap refuses a block (or the block table's
//      growth), the blocks taken go back and the index stays as it was: the scan then
//      reads the records through the table, a few entries ahead.
//   2. Copy the folders in table order; each old folder's FRN field takes the address of
//      its copy, a forwarding address (the copy keeps the FRN, and nothing reads the old
//      record afterwards).
//   3. Copy the files in table order; give back the reserved blocks left unused. Steps 2
//      and 3 note where in each table a run of records starts in a new block
//      (m_layoutRuns): the keyword scan reads a run's bytes whole.
//   4. Map every copy's parent reference, an old folder's address, through the
//      forwarding address found there.
//   5. Free the blocks this build filled while enumerating, and hand the free memory back
//      to the system. Blocks of earlier builds stay: the result lists of the last query
//      may point into them.
//
// Example: folder table [Docs at B+40, Apps at B+0], file table [a.txt at B+80 with
// parent B+40]. The copies are Docs at N+0 (19 + 4 bytes), Apps at N+23 and a.txt at
// N+46 with parent N+0, read through Docs' old FRN field; block B is freed.
#include "orva/OrvaService.h"

#include "IndexRecords.h"
#include "NameMatcher.h"
#include "platform/Heap.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

using namespace orva::engine;

namespace
{
constexpr DWORD kPadding = static_cast<DWORD>(NameMatcher::kPadding);
static_assert(kFolderHeaderSize + kMaxNameBytes + kPadding <= kBlockSize);

DWORD RecordSize(const BYTE* record, DWORD parentOffset)
{
    return parentOffset + kCommonNameOffset + NodeView{record + parentOffset}.NameLength();
}

// Hands out room for records one after another, block after block, leaving kPadding
// zero bytes after the last record of each block.
class Packer
{
public:
    explicit Packer(LPVOID const* blocks) : m_blocks(blocks) {}

    BYTE* Take(DWORD size)
    {
        if (m_block == nullptr || m_used + size + kPadding > kBlockSize)
        {
            Pad();
            m_block = static_cast<BYTE*>(m_blocks[m_blocksUsed++]);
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

    DWORD BlocksUsed() const { return m_blocksUsed; }
    BYTE* LastBlock() const { return m_block; }
    DWORD Used() const { return m_used; }

private:
    LPVOID const* m_blocks;
    BYTE* m_block = nullptr;
    DWORD m_blocksUsed = 0;
    DWORD m_used = 0;
};

// Blocks enough for the records of `entries` index entries stored in `filled` blocks of
// the enumeration and at most one block of an earlier build.
DWORD BlocksEnough(DWORD filled, DWORD entries)
{
    if (entries == 0)
        return 0;
    constexpr DWORD kLargestRecord = kFolderHeaderSize + kMaxNameBytes;
    constexpr ULONGLONG kLeastHeld = kBlockSize - kPadding - kLargestRecord + 1;
    return static_cast<DWORD>((ULONGLONG{filled} + 1) * kBlockSize / kLeastHeld + 1);
}

// Also notes in `runStarts` (room reserved) each table position after the first whose
// record starts a block.
void CopyRecords(COrvaService::RecordTable& table, DWORD parentOffset, Packer& packer, bool forward,
                 std::vector<DWORD>& runStarts)
{
    for (DWORD i = 0; i < table.count; ++i)
    {
        BYTE* old = table.pointer[i];
        const DWORD size = RecordSize(old, parentOffset);
        const DWORD blocksBefore = packer.BlocksUsed();
        BYTE* copy = packer.Take(size);
        if (packer.BlocksUsed() != blocksBefore && i != 0)
            runStarts.push_back(i);
        std::memcpy(copy, old, size);
        if (forward)
            WriteU64(old + kFolderFrnOffset, reinterpret_cast<DWORD_PTR>(copy));
        table.pointer[i] = copy;
    }
}

void MapParents(const COrvaService::RecordTable& table, DWORD parentOffset)
{
    for (DWORD i = 0; i < table.count; ++i)
    {
        BYTE* field = table.pointer[i] + parentOffset;
        const ULONGLONG old = ReadU64(field);
        if (old != 0)
            WriteU64(field,
                     ReadU64(reinterpret_cast<const BYTE*>(static_cast<DWORD_PTR>(old)) + kFolderFrnOffset));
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
    const DWORD enumerated = m_heapManager.GetBlockCount();
    const DWORD reserved =
        BlocksEnough(enumerated - firstBuildBlock, m_folderIndex.count + m_fileIndex.count);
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

    Packer packer(m_heapManager.GetBlockTable() + enumerated);
    CopyRecords(m_folderIndex, kFolderParentOffset, packer, /*forward=*/true, m_layoutRuns[0]);
    CopyRecords(m_fileIndex, kFileParentOffset, packer, /*forward=*/false, m_layoutRuns[1]);
    packer.Pad();
    m_heapManager.FreeBlocks(enumerated + packer.BlocksUsed(), reserved - packer.BlocksUsed());
    MapParents(m_folderIndex, kFolderParentOffset);
    MapParents(m_fileIndex, kFileParentOffset);

    LPVOID const* blocks = m_heapManager.GetBlockTable();
    const bool currentFreed =
        m_currentBlock != nullptr &&
        std::find(blocks + firstBuildBlock, blocks + enumerated, m_currentBlock) != blocks + enumerated;
    m_heapManager.FreeBlocks(firstBuildBlock, enumerated - firstBuildBlock);
    if (currentFreed)
    {
        // A later build goes on after the last record laid out.
        m_currentBlock = packer.LastBlock();
        m_poolCursor = m_currentBlock != nullptr ? packer.Used() : 0;
        m_poolLimit = m_currentBlock != nullptr ? kBlockSize : 0;
    }
    HeapCompact(GetProcessHeap(), 0);
    m_recordsLaidOut = TRUE;
    return TRUE;
}

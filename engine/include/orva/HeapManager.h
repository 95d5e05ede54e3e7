// SPDX-License-Identifier: GPL-3.0-or-later
// CHeapManager: the block allocator of the name pool.
//
// Alloc hands out blocks from the process heap and records each in the block table,
// which is allocated on the first Alloc with _DEFAULT_HEAP_LENGTH entries and doubles
// whenever it is full, so the pool holds as many blocks as memory allows. The
// destructor frees every recorded block, then the table.
//
// FreeBlocks gives back a run of recorded blocks at once (the records a build laid out
// again elsewhere); the blocks after the run move down in the table, keeping their order.
//
// Failure: Alloc returns null when the heap refuses the table, its growth or the block;
// the blocks recorded so far and the table stay as they were.
#pragma once

#include "orva/OrvaCoreApi.h"
#include "platform/WinTypes.h"

class ORVACORE_API CHeapManager
{
public:
    CHeapManager();
    ~CHeapManager();
    CHeapManager& operator=(const CHeapManager& other) = default;

    // A new block of `size` bytes (not zeroed), or null.
    LPVOID Alloc(DWORD size);
    // Frees the blocks at table entries [first, first + count), which must be recorded.
    void FreeBlocks(DWORD first, DWORD count);

    DWORD GetBlockCount() const { return m_blockCount; }
    DWORD GetTableCapacity() const { return m_tableCapacity; }
    LPVOID const* GetBlockTable() const { return m_blockTable; }

private:
    BOOL CreateHeapTable(DWORD entries);
    BOOL GrowHeapTable();

    static const int _DEFAULT_HEAP_LENGTH;

    LPVOID* m_blockTable; // every block allocated so far, in allocation order
    HANDLE m_heap;        // the process heap
    DWORD m_blockCount;   // blocks allocated = next free entry of m_blockTable
    DWORD m_tableCapacity;

    friend struct HeapManagerTestAccess;
};

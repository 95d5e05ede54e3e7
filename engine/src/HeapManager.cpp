// SPDX-License-Identifier: GPL-3.0-or-later
#include "orva/HeapManager.h"

#include "platform/Heap.h"

#include <algorithm>

// Records every block it takes from the process heap in a table, so the destructor frees them all.
// Alloc creates the table at 4096 entries on first use and doubles it when it is full. FreeBlocks
// frees a run of entries and closes the gap.
ORVACORE_API const int CHeapManager::_DEFAULT_HEAP_LENGTH = 4096;

CHeapManager::CHeapManager() : m_blockTable(nullptr), m_heap(nullptr), m_blockCount(0), m_tableCapacity(0)
{
    m_heap = GetProcessHeap();
}

CHeapManager::~CHeapManager()
{
    if (m_blockTable == nullptr)
        return;
    for (DWORD i = 0; i < m_blockCount; ++i)
        HeapFree(m_heap, 0, m_blockTable[i]);
    HeapFree(m_heap, 0, m_blockTable);
}

LPVOID CHeapManager::Alloc(DWORD size)
{
    if (m_blockTable == nullptr && !CreateHeapTable(_DEFAULT_HEAP_LENGTH))
        return nullptr;
    // The table grows before the block is taken, so a refused growth never leaves a block
    // unrecorded.
    if (m_blockCount >= m_tableCapacity && !GrowHeapTable())
        return nullptr;
    LPVOID block = HeapAlloc(m_heap, 0, size);
    if (block == nullptr)
        return nullptr;
    m_blockTable[m_blockCount++] = block;
    return block;
}

void CHeapManager::FreeBlocks(DWORD first, DWORD count)
{
    for (DWORD i = first; i < first + count; ++i)
        HeapFree(m_heap, 0, m_blockTable[i]);
    // Later entries move down to keep the table dense and in allocation order: with 5 blocks,
    // freeing first 1 and count 2 leaves blocks 0, 3 and 4. first + count must not exceed the
    // block count.
    std::copy(m_blockTable + first + count, m_blockTable + m_blockCount, m_blockTable + first);
    m_blockCount -= count;
}

// Doubles the table. 2^31 entries of 64 KiB blocks would be 128 TiB of records: the
// count cannot overflow before the heap refuses.
BOOL CHeapManager::GrowHeapTable()
{
    const DWORD entries = m_tableCapacity * 2;
    auto* table = static_cast<LPVOID*>(HeapReAlloc(m_heap, 0, m_blockTable, SIZE_T{entries} * sizeof(LPVOID)));
    if (table == nullptr)
        return FALSE;
    m_blockTable = table;
    m_tableCapacity = entries;
    return TRUE;
}

BOOL CHeapManager::CreateHeapTable(DWORD entries)
{
    auto* table = static_cast<LPVOID*>(HeapAlloc(m_heap, 0, SIZE_T{entries} * sizeof(LPVOID)));
    if (table == nullptr)
        return FALSE;
    m_blockTable = table;
    m_tableCapacity = entries;
    return TRUE;
}

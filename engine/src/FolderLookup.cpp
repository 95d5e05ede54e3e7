// SPDX-License-Identifier: GPL-3.0-or-later
#include "FolderLookup.h"

#include "IndexRecords.h"
#include "platform/Heap.h"

#include <algorithm>

namespace orva::engine
{
// Builds the record-number array and the copy of the folders' FRNs that Find reads, and gives both
// back to the process heap. Release runs first in every Build, so a lookup can be built again and
// holds nothing after any failure.
FolderLookup::~FolderLookup() { Release(); }

void FolderLookup::Release()
{
    if (m_slots != nullptr)
        HeapFree(GetProcessHeap(), 0, m_slots);
    if (m_frns != nullptr)
        HeapFree(GetProcessHeap(), 0, m_frns);
    m_slots = nullptr;
    m_frns = nullptr;
    m_slotCount = 0;
}

bool FolderLookup::Build(BYTE* const* folders, DWORD count, DWORD entryCount)
{
    Release();
    m_folders = folders;
    if (count == 0)
        return true;
    // A table holds at most 2^29 addresses (its capacity is counted in bytes), so a
    // position + 1 never reaches kShared.
    m_frns = static_cast<ULONGLONG*>(HeapAlloc(GetProcessHeap(), 0, SIZE_T{count} * sizeof(ULONGLONG)));
    if (m_frns == nullptr)
        return false;
    ULONGLONG largest = 0;
    for (DWORD i = 0; i < count; ++i)
    {
        m_frns[i] = FolderFrn(folders[i]);
        largest = std::max(largest, m_frns[i] & kRecordMask);
    }
    const ULONGLONG slotCount = largest + 1;
    // The array is refused when it would be mostly empty. With 1,000 entries the limit is 69,536
    // slots, so a largest record number of 70,000 (70,001 slots) makes Build fail.
    if (slotCount > ULONGLONG{entryCount} * 4 + 65536)
    {
        Release();
        return false;
    }
    m_slots = static_cast<DWORD*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, slotCount * sizeof(DWORD)));
    if (m_slots == nullptr)
    {
        Release();
        return false;
    }
    m_slotCount = slotCount;
    for (DWORD i = 0; i < count; ++i)
    {
        DWORD& slot = m_slots[m_frns[i] & kRecordMask];
        // A second folder on one record marks the slot kShared, so Find leaves that record to the
        // binary search.
        slot = slot == 0 ? i + 1 : kShared;
    }
    return true;
}
} // namespace orva::engine

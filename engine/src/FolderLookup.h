// SPDX-License-Identifier: GPL-3.0-or-later
// FolderLookup: a volume's FolderNodes by FRN in constant time, for linking parents.
//
// An FRN is the MFT record number (low 48 bits) with a sequence number above it. On a
// volume the record numbers of the folders are dense and bounded by the size of the MFT,
// so an array indexed by record number, holding each folder's position in the FRN-sorted
// folder range, answers a lookup with two reads of compact arrays where a binary search
// over the range reads some 17 records scattered through the name pool.
//
// Find gives exactly what a binary search over the range gives: the folder whose FRN
// equals the key in all 64 bits, so a stale sequence number finds nothing. Where two
// folders share a record number (the same FRN twice, or two sequence numbers of one
// record), the lookup does not decide and the caller asks the binary search, so which
// of them a child links to stays the binary search's choice.
#pragma once

#include "platform/WinTypes.h"

namespace orva::engine
{
class FolderLookup
{
public:
    FolderLookup() = default;
    ~FolderLookup();
    FolderLookup(const FolderLookup&) = delete;
    FolderLookup& operator=(const FolderLookup&) = delete;

    // Indexes folders[0, count), which are in FRN order and stay in place while the
    // lookup is used. `entryCount`, the volume's folders and files, bounds the memory:
    // false, with nothing held, when the largest record number among the folders is
    // above 4 * entryCount + 65536 (the array would be mostly empty), or when the heap
    // refuses the memory (4 bytes per record number and 8 per folder).
    bool Build(BYTE* const* folders, DWORD count, DWORD entryCount);

    // The folder with FRN `frn` in `folder`, null when there is none; false, with
    // `folder` untouched, when several folders share its record number.
    bool Find(ULONGLONG frn, BYTE*& folder) const
    {
        const ULONGLONG record = frn & kRecordMask;
        if (record >= m_slotCount)
        {
            folder = nullptr;
            return true;
        }
        const DWORD slot = m_slots[record];
        if (slot == kShared)
            return false;
        folder = slot != 0 && m_frns[slot - 1] == frn ? m_folders[slot - 1] : nullptr;
        return true;
    }

private:
    static constexpr ULONGLONG kRecordMask = 0x0000FFFFFFFFFFFFull;
    static constexpr DWORD kShared = 0xFFFFFFFF;

    void Release();

    BYTE* const* m_folders = nullptr;
    ULONGLONG* m_frns = nullptr; // the folders' FRNs, in their order
    DWORD* m_slots = nullptr;    // by record number: position + 1, 0 for none, or kShared
    ULONGLONG m_slotCount = 0;
};
} // namespace orva::engine

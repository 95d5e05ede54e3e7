// SPDX-License-Identifier: GPL-3.0-or-later
// SystemEntries: the entries of the index that are NTFS's own bookkeeping rather than
// the user's files, which a query with _QUERY_HIDE_SYSTEM leaves out.
//
// What counts, decided from what the index holds (FileNodes carry no FRN):
//   - a top-level folder whose MFT record number is below 16, the records NTFS reserves
//     for itself: the root's own entry "." (record 5) and $Extend (record 11);
//   - every entry below such a folder: $Extend's $ObjId, $Quota, $Reparse, $UsnJrnl,
//     $RmMetadata and whatever lies inside them;
//   - a top-level file named exactly as one of the metadata files of the root ($MFT,
//     $MFTMirr, $LogFile, $Volume, $AttrDef, $Bitmap, $Boot, $BadClus, $Secure,
//     $UpCase). The root's names are unique, so a user's file cannot carry one of these
//     names there; "$notes" at the root or a "$MFT" in a subfolder is the user's.
//
// Find walks the index tables once the build has linked and laid out the records (it
// holds their addresses, so a later build needs a new Find): the folder table once per
// level of the metadata folders' depth, then the file table once. A handful of entries
// per volume come out, kept as table positions (in order) and as record addresses
// (sorted, for Contains).
//
// Example: folders [".", "$Extend", "docs", "$RmMetadata"(in $Extend)] and files
// ["$MFT"(top), "$notes"(top), "$UsnJrnl"(in $Extend), "a.txt"(in docs)] give folder
// positions {0, 1, 3} and file positions {0, 2}.
#pragma once

#include "orva/OrvaService.h"

#include <vector>

namespace orva::engine
{
class SystemEntries
{
public:
    // Finds the system entries of the tables; std::bad_alloc when memory is refused
    // (nothing is then known).
    void Find(const COrvaService::RecordTable& folders, const COrvaService::RecordTable& files);
    // Forgets them (a build starts; the records will move).
    void Forget();
    bool Known() const { return m_known; }

    // Whether the record at `record` (a FolderNode's or FileNode's first byte) is one.
    bool Contains(const BYTE* record) const;
    // Their positions in the folder and file tables, ascending.
    const std::vector<DWORD>& FolderPositions() const { return m_folderPositions; }
    const std::vector<DWORD>& FilePositions() const { return m_filePositions; }

private:
    std::vector<const BYTE*> m_records; // sorted
    std::vector<DWORD> m_folderPositions;
    std::vector<DWORD> m_filePositions;
    bool m_known = false;
};

// Row `row` of a list that passes over the positions `skipped` (ascending): its position.
DWORD PositionPast(const std::vector<DWORD>& skipped, DWORD row);
} // namespace orva::engine

// SPDX-License-Identifier: GPL-3.0-or-later
#include "SystemEntries.h"

#include "IndexRecords.h"

#include <algorithm>
#include <string_view>

namespace orva::engine
{
namespace
{
// Records 0 to 15 of the MFT belong to NTFS itself.
constexpr ULONGLONG kFirstUserRecord = 16;
// The low 48 bits of an FRN are its MFT record number; the top 16, the sequence number, are masked
// off before the comparison with kFirstUserRecord.
constexpr ULONGLONG kRecordMask = 0x0000FFFFFFFFFFFFull;

constexpr std::string_view kRootMetadataFiles[] = {"$MFT",    "$MFTMirr", "$LogFile", "$Volume", "$AttrDef",
                                                   "$Bitmap", "$Boot",    "$BadClus", "$Secure", "$UpCase"};

bool IsRootMetadataFile(NodeView file)
{
    const std::string_view name(file.Name(), file.NameLength());
    return std::find(std::begin(kRootMetadataFiles), std::end(kRootMetadataFiles), name) !=
           std::end(kRootMetadataFiles);
}

// Binary search, so `records` must be sorted by address; Find sorts m_records after every
// insertion before it searches again.
bool InSorted(const std::vector<const BYTE*>& records, const BYTE* record)
{
    return std::binary_search(records.begin(), records.end(), record);
}
} // namespace

void SystemEntries::Forget()
{
    m_records.clear();
    m_folderPositions.clear();
    m_filePositions.clear();
    m_known = false;
}

void SystemEntries::Find(const COrvaService::RecordTable& folders, const COrvaService::RecordTable& files)
{
    // Find starts from nothing and sets m_known only at its end, so a std::bad_alloc thrown part
    // way leaves Known() false.
    Forget();
    // Marks each folder already taken, so that no pass adds a folder twice.
    std::vector<bool> inSet(folders.count, false);
    for (DWORD i = 0; i < folders.count; ++i)
    {
        const BYTE* folder = folders.pointer[i];
        if (NodeView::OfFolder(folder).Parent() == nullptr && (FolderFrn(folder) & kRecordMask) < kFirstUserRecord)
        {
            inSet[i] = true;
            m_records.push_back(folder);
        }
    }
    std::sort(m_records.begin(), m_records.end());
    // Each pass takes the folders one level further down; the metadata folders are a few
    // levels deep, and a pass that finds none ends the walk.
    for (std::vector<const BYTE*> found;; found.clear())
    {
        // A folder found in this pass joins m_records only after the pass, so its own subfolders
        // come in the next one: $Extend, then $RmMetadata, then whatever lies inside it, then an
        // empty pass ends the loop.
        for (DWORD i = 0; i < folders.count; ++i)
        {
            const BYTE* parent = NodeView::OfFolder(folders.pointer[i]).Parent();
            if (!inSet[i] && parent != nullptr && InSorted(m_records, parent))
            {
                inSet[i] = true;
                found.push_back(folders.pointer[i]);
            }
        }
        if (found.empty())
            break;
        m_records.insert(m_records.end(), found.begin(), found.end());
        std::sort(m_records.begin(), m_records.end());
    }
    // Positions come from a scan of the whole table, so they are ascending.
    for (DWORD i = 0; i < folders.count; ++i)
    {
        if (inSet[i])
            m_folderPositions.push_back(i);
    }
    std::vector<const BYTE*> systemFiles;
    for (DWORD i = 0; i < files.count; ++i)
    {
        const NodeView file = NodeView::OfFile(files.pointer[i]);
        const BYTE* parent = file.Parent();
        // Only folders are in m_records here, so a file qualifies by its parent folder, or, at the
        // top level, by its exact name.
        if (parent == nullptr ? IsRootMetadataFile(file) : InSorted(m_records, parent))
        {
            m_filePositions.push_back(i);
            systemFiles.push_back(files.pointer[i]);
        }
    }
    // Files join m_records only after the folder passes, so that Contains answers for both kinds.
    m_records.insert(m_records.end(), systemFiles.begin(), systemFiles.end());
    std::sort(m_records.begin(), m_records.end());
    m_known = true;
}

bool SystemEntries::Contains(const BYTE* record) const { return InSorted(m_records, record); }

// Walks the ascending skips, moving one position further for each skip at or before the current
// position. Example: skipped {1, 3}, row 2 starts at 2, passes 1 to reach 3, passes 3 to reach 4,
// and returns 4.
DWORD PositionPast(const std::vector<DWORD>& skipped, DWORD row)
{
    DWORD position = row;
    for (const DWORD at : skipped)
    {
        if (at > position)
            break;
        ++position;
    }
    return position;
}
} // namespace orva::engine

// SPDX-License-Identifier: GPL-3.0-or-later
// The index build: from the registered volumes' master file tables to the sorted and
// linked name index.
//
// CreateDatabase visits the volume slots A to Z. For each volume BuildIndexTable
//   1. enumerates the MFT with FSCTL_ENUM_USN_DATA into 64 KiB buffers, request after
//      request (each answer: the FRN to continue from, then USN_RECORD_V2s; read ahead
//      on a thread of their own, UsnEnumeration.h), adding one FolderNode or FileNode per
//      record (ParseRecordFromUsn, AddFolder, AddFile);
//   2. sorts the volume's folder range by FRN;
//   3. replaces every parent FRN by the address of the parent FolderNode: the one whose
//      FRN a binary search over that range finds (FindParentNode), looked up through a
//      table indexed by MFT record number where the record numbers allow one
//      (ConvertFRNToPointer, FolderLookup), on every worker (WorkerThreads.h);
//   4. sorts the folder range and the file range by name (SortByName, a radix sort;
//      std::sort with NameCompareFunction when the heap refuses its working memory).
// EntriesRead and Ordering follow the build for another thread that shows progress.
// Each phase is timed into Perf.log. When every volume is built, CreateDatabase copies
// the records into fresh blocks in table order (LayOutRecords, RecordLayout.cpp), so a
// query reads them in sequence; then the whole build is timed and the ready flag is set.
//
// Example: the records C:\ (FRN 5), C:\Docs (FRN 40, parent 5) and C:\Docs\a.txt
// (parent 40) give FolderNodes "." and "Docs" with empty parent references (the root
// FRN stands for "top level") and a FileNode "a.txt" whose parent is the "Docs" node.
//
// The walk trusts nothing in an answer: a record whose length is below the record
// header, not 8-byte aligned or running past the valid bytes, or whose name runs past
// its record, ends that answer's walk.
#include "orva/OrvaService.h"

#include "FolderLookup.h"
#include "FolderParents.h"
#include "IndexRecords.h"
#include "NameSort.h"
#include "SystemEntries.h"
#include "UsnEnumeration.h"
#include "WorkerThreads.h"
#include "orva/TimingLog.h"
#include "platform/ChangeJournalControl.h"
#include "platform/Counter.h"
#include "platform/File.h"
#include "platform/Heap.h"
#include "platform/MessageBox.h"
#include "platform/TextConversion.h"
#include "platform/Thread.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

using namespace orva::engine;

namespace
{
constexpr DWORD kRecordHeaderSize = offsetof(USN_RECORD_V2, FileName);
const auto kFolderContext = reinterpret_cast<void*>(std::uintptr_t{1});
const auto kFileContext = reinterpret_cast<void*>(std::uintptr_t{2});
// The fewest entries a part of the parent linking is given (PartCount).
constexpr DWORD kLeastLinksPerPart = 4096;

LONGLONG Now()
{
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

void LogPhase(LPCWSTR label, LONGLONG start, LONGLONG end, LONGLONG frequency)
{
    CTimingLog::GetInstance();
    CTimingLog::WriteEntry(label, start, end, frequency);
}

// Gives a volume's handle back on every way out of one BuildIndexTable, a timing-log
// exception included.
class VolumeBuildResources
{
public:
    explicit VolumeBuildResources(CChangeJournal* journal) : m_journal(journal) {}
    ~VolumeBuildResources()
    {
        m_journal->Close();
        m_journal->SetVolumeHandle(INVALID_HANDLE_VALUE);
    }
    VolumeBuildResources(const VolumeBuildResources&) = delete;
    VolumeBuildResources& operator=(const VolumeBuildResources&) = delete;

private:
    CChangeJournal* m_journal;
};

// Sorts a volume's folder range by FRN with a comparison in qsort_s form. The FRNs are
// copied out beside the addresses, so most comparisons need not read the records, which
// lie scattered through the pool; equal FRNs are decided by the comparison itself.
void SortRangeByFrn(BYTE** table, DWORD begin, DWORD end, int (*compare)(void*, const void*, const void*),
                    void* context)
{
    if (end - begin < 2)
        return;
    const auto byComparison = [&](BYTE* left, BYTE* right) { return compare(context, &left, &right) < 0; };
    struct Keyed
    {
        ULONGLONG frn;
        BYTE* record;
    };
    std::vector<Keyed> keyed;
    try
    {
        keyed.reserve(end - begin);
    }
    catch (const std::bad_alloc&)
    {
        std::sort(table + begin, table + end, byComparison);
        return;
    }
    for (DWORD i = begin; i < end; ++i)
        keyed.push_back({FolderFrn(table[i]), table[i]});
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed& left, const Keyed& right) {
        return left.frn != right.frn ? left.frn < right.frn : byComparison(left.record, right.record);
    });
    for (DWORD i = begin; i < end; ++i)
        table[i] = keyed[i - begin].record;
}

// Sorts a folder or file range by name; falls back to NameCompareFunction, in place,
// when the heap refuses the radix sort's working memory.
void SortRangeByName(BYTE** table, DWORD begin, DWORD end, DWORD parentOffset,
                     int (*compare)(void*, const void*, const void*), void* context)
{
    if (end - begin < 2 || SortByName(table + begin, end - begin, parentOffset))
        return;
    std::sort(table + begin, table + end,
              [&](BYTE* left, BYTE* right) { return compare(context, &left, &right) < 0; });
}

// The record's name in UTF-8; 0 bytes when it does not convert (a record's name has at
// most 255 UTF-16 units on NTFS, which always fit).
WORD ConvertName(const USN_RECORD_V2* record, char (&name)[kMaxNameBytes])
{
    const int units = record->FileNameLength / sizeof(WCHAR);
    if (units == 0)
        return 0;
    const int bytes = WideCharToMultiByte(CP_ACP, 0, record->FileName, units, name, kMaxNameBytes,
                                          /*defaultChar=*/nullptr, /*usedDefaultChar=*/nullptr);
    return static_cast<WORD>(bytes > 0 ? bytes : 0);
}

// Whether the record at `offset` lies whole inside the valid bytes, name included.
bool RecordIsSound(const BYTE* buffer, DWORD offset, DWORD validLength)
{
    const DWORD remaining = validLength - offset;
    if (remaining < kRecordHeaderSize)
        return false;
    DWORD recordLength;
    WORD nameLength;
    std::memcpy(&recordLength, buffer + offset + offsetof(USN_RECORD_V2, RecordLength), sizeof recordLength);
    std::memcpy(&nameLength, buffer + offset + offsetof(USN_RECORD_V2, FileNameLength), sizeof nameLength);
    return recordLength >= kRecordHeaderSize && recordLength <= remaining && recordLength % 8 == 0 &&
           kRecordHeaderSize + nameLength <= recordLength;
}

// The entry's size and last-write time from the record's trailer, both 0 without one.
void WriteSizeAndTime(BYTE* at, const USN_RECORD_V2* record)
{
    ORVA_ENUM_ATTRIBUTES attributes{};
    OrvaEnumAttributes(record, &attributes);
    WriteU64(at, static_cast<ULONGLONG>(attributes.DataSize));
    WriteU64(at + 8, (ULONGLONG{attributes.LastWriteTime.dwHighDateTime} << 32) |
                         attributes.LastWriteTime.dwLowDateTime);
}
} // namespace

DWORD COrvaService::CreateDatabase()
{
    SetThreadAffinityMask(GetCurrentThread(), 1);
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const LONGLONG start = Now();

    m_ready.store(FALSE, std::memory_order_release);
    m_itemCount = 0;
    m_entriesRead.store(0, std::memory_order_relaxed);
    m_duplicateFrnReported = FALSE;
    // A rebuild starts from empty tables; records of the earlier build stay in the pool.
    m_folderIndex.count = 0;
    m_fileIndex.count = 0;
    if (m_systemEntries != nullptr)
        m_systemEntries->Forget();
    if (m_folderParents != nullptr)
        m_folderParents->Forget();
    // The last answer's rows stay readable, but they are of the earlier index.
    ForgetAnswer();
    const DWORD firstBuildBlock = StartLayout();

    DWORD total = 0;
    for (CChangeJournal* volume : m_volumes)
    {
        if (volume != nullptr)
            total += BuildIndexTable(volume);
    }

    m_ordering.store(true, std::memory_order_relaxed);
    LayOutRecords(firstBuildBlock);
    m_ordering.store(false, std::memory_order_relaxed);
    LogPhase(u"COrvaService::CreateDatabase", start, Now(), frequency.QuadPart);
    m_itemCount = total;
    m_ready.store(total != 0 ? TRUE : FALSE, std::memory_order_release);
    return total;
}

DWORD COrvaService::BuildIndexTable(CChangeJournal* journal)
{
    SetThreadAffinityMask(GetCurrentThread(), 1);
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);

    HANDLE volume = CChangeJournal::OpenVolume(journal->GetRootPath(), GENERIC_READ | GENERIC_WRITE,
                                               /*overlapped=*/FALSE);
    journal->SetVolumeHandle(volume);
    journal->SetBuildOutcome(FALSE, 0);
    if (volume == INVALID_HANDLE_VALUE)
        return 0;
    VolumeBuildResources resources(journal);
    const DWORD folderBegin = m_folderIndex.count;
    const DWORD fileBegin = m_fileIndex.count;
    DWORD total = 0;
    m_storageRefused = FALSE;
    m_recordsSkipped = 0;
    m_ordering.store(false, std::memory_order_relaxed);
    LONGLONG start = Now();
    // The requests start here: the progress says so first.
    CUsnEnumeration enumeration(volume, journal->GetJournalData().NextUsn);
    if (!enumeration.Allocated())
        return 0;
    BYTE* answer = nullptr;
    DWORD valid = 0;
    // Storage the heap refused ends the enumeration too.
    while (!m_storageRefused && enumeration.Next(&answer, &valid))
    {
        const DWORD added = ParseRecordFromUsn(answer, valid, journal);
        total += added;
        m_entriesRead.fetch_add(added, std::memory_order_relaxed);
    }
    enumeration.End();
    LogPhase(u"解析USN日志", start, Now(), frequency.QuadPart);
    m_ordering.store(true, std::memory_order_relaxed);
    ULONGLONG damaged = 0;
    GetEnumerationDamage(volume, &damaged);
    journal->SetBuildOutcome(TRUE, damaged + m_recordsSkipped);

    journal->SetFolderIndexRange(folderBegin, m_folderIndex.count);
    journal->SetFileIndexRange(fileBegin, m_fileIndex.count);

    start = Now();
    SortRangeByFrn(m_folderIndex.pointer, folderBegin, m_folderIndex.count, FrnCompareFunction,
              &m_duplicateFrnReported);
    LogPhase(u"文件夹索引表快速排序", start, Now(), frequency.QuadPart);

    start = Now();
    ConvertFRNToPointer(journal);
    LogPhase(u"转换FRN为缓冲区指针", start, Now(), frequency.QuadPart);

    start = Now();
    SortRangeByName(m_folderIndex.pointer, folderBegin, m_folderIndex.count, kFolderParentOffset,
                    NameCompareFunction, kFolderContext);
    LogPhase(u"文件夹名称排序", start, Now(), frequency.QuadPart);

    start = Now();
    SortRangeByName(m_fileIndex.pointer, fileBegin, m_fileIndex.count, kFileParentOffset, NameCompareFunction,
                    kFileContext);
    LogPhase(u"文件名称排序", start, Now(), frequency.QuadPart);
    return total;
}

DWORD COrvaService::ParseRecordFromUsn(LPVOID buffer, DWORD validLength, CChangeJournal* journal)
{
    auto* bytes = static_cast<const BYTE*>(buffer);
    DWORD walked = 0;
    DWORD offset = sizeof(ULONGLONG);
    for (; offset < validLength && RecordIsSound(bytes, offset, validLength);)
    {
        const auto* record = reinterpret_cast<const USN_RECORD_V2*>(bytes + offset);
        const DWORD added = (record->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? AddFolder(record, journal)
                                                                                : AddFile(record, journal);
        if (added == 0)
        {
            m_storageRefused = TRUE;
            break;
        }
        ++walked;
        offset += record->RecordLength;
    }
    if (offset < validLength && !m_storageRefused)
        ++m_recordsSkipped;
    return walked;
}

DWORD COrvaService::AddFolder(const USN_RECORD_V2* record, CChangeJournal* journal)
{
    char name[kMaxNameBytes];
    const WORD nameLength = ConvertName(record, name);
    BYTE* at = PlaceRecord(kFolderHeaderSize, nameLength);
    if (at == nullptr)
        return 0;
    const DWORD count = AppendToTable(m_folderIndex, at);
    if (count == 0)
        return 0;
    WriteU64(at + kFolderFrnOffset, record->FileReferenceNumber);
    WriteSizeAndTime(at + kFolderSizeOffset, record);
    WriteU64(at + kFolderParentOffset, record->ParentFileReferenceNumber);
    at[kFolderLetterOffset] = static_cast<BYTE>(journal->GetDriverLetter());
    WriteU16(at + kFolderNameLengthOffset, nameLength);
    std::memcpy(at + kFolderHeaderSize, name, nameLength);
    at[kFolderHeaderSize + nameLength] = 0;
    m_poolCursor += kFolderHeaderSize + nameLength;
    return count;
}

DWORD COrvaService::AddFile(const USN_RECORD_V2* record, CChangeJournal* journal)
{
    char name[kMaxNameBytes];
    const WORD nameLength = ConvertName(record, name);
    BYTE* at = PlaceRecord(kFileHeaderSize, nameLength);
    if (at == nullptr)
        return 0;
    const DWORD count = AppendToTable(m_fileIndex, at);
    if (count == 0)
        return 0;
    WriteSizeAndTime(at + kFileSizeOffset, record);
    WriteU64(at + kFileParentOffset, record->ParentFileReferenceNumber);
    at[kFileLetterOffset] = static_cast<BYTE>(journal->GetDriverLetter());
    WriteU16(at + kFileNameLengthOffset, nameLength);
    std::memcpy(at + kFileHeaderSize, name, nameLength);
    at[kFileHeaderSize + nameLength] = 0;
    m_poolCursor += kFileHeaderSize + nameLength;
    return count;
}

int COrvaService::FrnCompareFunction(void* context, const void* left, const void* right)
{
    const BYTE* leftNode = *static_cast<BYTE* const*>(left);
    const BYTE* rightNode = *static_cast<BYTE* const*>(right);
    const ULONGLONG leftFrn = FolderFrn(leftNode);
    const ULONGLONG rightFrn = FolderFrn(rightNode);
    if (leftFrn != rightFrn)
        return leftFrn < rightFrn ? -1 : 1;
    // Two folders of one volume with one FRN: the index cannot link their children
    // reliably. Said once per build; a record compared with itself is no duplicate.
    auto* reported = static_cast<BOOL*>(context);
    if (leftNode != rightNode && !*reported)
    {
        *reported = TRUE;
        AfxMessageBox(u"EQU", MB_OK);
    }
    return 0;
}

// ASCII letters compare in lower case, every other byte by its value; a name that is
// the start of another sorts first.
int COrvaService::NameCompareFunction(void* context, const void* left, const void* right)
{
    const DWORD parentOffset = context == kFolderContext ? kFolderParentOffset : kFileParentOffset;
    const NodeView leftNode{*static_cast<BYTE* const*>(left) + parentOffset};
    const NodeView rightNode{*static_cast<BYTE* const*>(right) + parentOffset};
    const auto* leftName = reinterpret_cast<const BYTE*>(leftNode.Name());
    const auto* rightName = reinterpret_cast<const BYTE*>(rightNode.Name());
    const WORD leftLength = leftNode.NameLength();
    const WORD rightLength = rightNode.NameLength();
    const WORD shorter = std::min(leftLength, rightLength);
    for (WORD i = 0; i < shorter; ++i)
    {
        const int l = (leftName[i] >= 'A' && leftName[i] <= 'Z') ? leftName[i] + ('a' - 'A') : leftName[i];
        const int r = (rightName[i] >= 'A' && rightName[i] <= 'Z') ? rightName[i] + ('a' - 'A') : rightName[i];
        if (l != r)
            return l - r;
    }
    return static_cast<int>(leftLength) - static_cast<int>(rightLength);
}

// Binary search of the volume's folder range, which is in FRN order while this runs.
// It reads FRN fields only, so ConvertFRNToPointer may rewrite parent fields meanwhile.
BYTE* COrvaService::FindParentNode(ULONGLONG frn, CChangeJournal* journal)
{
    LONGLONG low = journal->GetFolderIndexBegin();
    LONGLONG high = static_cast<LONGLONG>(journal->GetFolderIndexEnd()) - 1;
    while (low <= high)
    {
        const LONGLONG middle = low + (high - low) / 2;
        BYTE* node = m_folderIndex.pointer[middle];
        const ULONGLONG found = FolderFrn(node);
        if (found == frn)
            return node;
        if (found < frn)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return nullptr;
}

void COrvaService::ConvertFRNToPointer(CChangeJournal* journal)
{
    const DWORD folderBegin = journal->GetFolderIndexBegin();
    const DWORD folderCount = journal->GetFolderIndexEnd() - folderBegin;
    const DWORD fileCount = journal->GetFileIndexEnd() - journal->GetFileIndexBegin();
    // Without the table (record numbers far beyond the entry count, or no memory for
    // it) every entry takes the binary search.
    FolderLookup lookup;
    const bool direct =
        lookup.Build(m_folderIndex.pointer + folderBegin, folderCount, folderCount + fileCount);
    const auto link = [&](BYTE* parentField) {
        const ULONGLONG parentFrn = ReadU64(parentField);
        BYTE* parent = nullptr;
        if (parentFrn != journal->GetRootFrn() && !(direct && lookup.Find(parentFrn, parent)))
            parent = FindParentNode(parentFrn, journal);
        WriteU64(parentField, reinterpret_cast<DWORD_PTR>(parent));
    };
    // The volume's folders, then its files, in a part per worker: each entry's parent
    // field is its own, and the lookups only read.
    const DWORD fileBegin = journal->GetFileIndexBegin();
    const DWORD entries = folderCount + fileCount;
    OnEqualParts(PartCount(entries, kLeastLinksPerPart), entries, [&](unsigned, DWORD begin, DWORD end) {
        for (DWORD i = begin; i < end; ++i)
        {
            if (i < folderCount)
                link(m_folderIndex.pointer[folderBegin + i] + kFolderParentOffset);
            else
                link(m_fileIndex.pointer[fileBegin + i - folderCount] + kFileParentOffset);
        }
    });
}

// SPDX-License-Identifier: GPL-3.0-or-later
// COrvaService: the name index of every registered NTFS volume.
//
// Calling order: AddVolume once per volume, then CreateDatabase (on one thread), then
// any number of Query calls, each followed by GetResultItem for rows below the count it
// returned. Query and GetResultItem must not run at the same time as each other or as a
// build; the ready flag keeps queries out of an unfinished index.
//
// Failure is a value: 0, FALSE or an empty result. Two things leave the engine
// otherwise: a failure of the timing log (CFileException out of CreateDatabase) and an
// allocation failure in AddVolume (CMemoryException).
//
// Storage: records live in 64 KiB blocks of the name pool (as many as memory allows); the
// index tables grow in 64 KiB steps, a keyword query's result lists are allocated at
// their exact size, and an all-entries query's result lists are the index tables. When
// the heap refuses a block, the block table or a table growth, the build of that volume
// ends there: the volume keeps what was stored so far, sorted and linked, and the item
// count tells how many records made it. A build ends by copying the records into fresh
// blocks in table order and freeing the blocks it filled while enumerating; without
// memory for that copy the records stay where they are. Blocks of earlier builds are
// freed only with the service, so rows of a query made before a rebuild stay readable.
#pragma once

#include "orva/ChangeJournal.h"
#include "orva/HeapManager.h"
#include "orva/OrvaCoreApi.h"
#include "orva/QueryError.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orva::engine
{
class FolderParents;
class QueryRefinement;
class SystemEntries;
}

// Bits of Query's `flag`. Bit 0 has no effect (callers have long passed 0 and 1 alike).
// The search language: words that must all match, quotes, '|', '!', parentheses,
// wildcards, path terms and filters (see QueryParser.h in the engine's sources).
inline constexpr int _QUERY_LANGUAGE = 0x2;
// Leave out NTFS's own entries: the metadata files of the root ($MFT, $LogFile, ...),
// the root's own entry "." and $Extend with everything below it.
inline constexpr int _QUERY_HIDE_SYSTEM = 0x4;
// When the answer only narrows the last one (QueryRefinement.h in the engine's sources)
// and SortResults has put that one in order, the rows keep that order instead of index
// order: the rows, in their order, of the same query without the bit followed by the same
// SortResults, which then has nothing left to do. Without the bit a sorted answer is not
// narrowed: the query scans the index.
inline constexpr int _QUERY_KEEP_SORT = 0x8;

// The orders SortResults puts the last query's rows in. Path is the order of the folder
// path column: folder by folder (a folder before its subfolders, subfolders by name),
// then by name within a folder.
enum class ResultOrder
{
    Name,
    Path,
    Size,
    LastWriteTime,
};

class ORVACORE_API COrvaService
{
public:
    // Allocates nothing and touches no volume.
    COrvaService();
    // Deletes the volumes (slots A to Z), releases the folder and file index tables and
    // the folder and file result lists in that order (result lists that are the index
    // tables themselves are not released twice), then every block of the name pool and
    // the block table.
    ~COrvaService();
    COrvaService(const COrvaService&) = delete;
    COrvaService& operator=(const COrvaService&) = delete;

    // Registers an NTFS volume by its volume name ("\\?\Volume{GUID}\") under the drive
    // letter of its first mount path, and makes sure it has an active change journal
    // (an existing one is kept as it is; otherwise one is created with the sizes given).
    // FALSE when the serial number is registered already, the volume information cannot
    // be read, the file system is not NTFS, the volume has no drive letter A to Z, its
    // device or root directory cannot be opened, or no journal can be had. A volume
    // whose letter's slot holds a volume with another serial number replaces it (the
    // earlier one is deleted). `initHash` and `monitorChanges` have no effect.
    BOOL AddVolume(DWORD serialNumber, LPCWSTR rootPath, ULONGLONG maximumSize, ULONGLONG allocationDelta,
                   DWORD initHash, BOOL monitorChanges);
    BOOL VolumeExists(DWORD serialNumber) const;

    // Builds the index of every registered volume, slots A to Z, binding the calling
    // thread to the first processor (it stays bound). Every phase is timed into Perf.log
    // in the current directory; a failure of that log raises CFileException, and the
    // index then stays not ready. A later call rebuilds the index from scratch (records
    // of the earlier build stay in the pool, unreferenced but for the rows of the last
    // query). Returns the item count.
    DWORD CreateDatabase();
    DWORD GetItemCount() const { return m_itemCount; }

    // What the last build made of the volume registered under `letter` ('A' to 'Z'):
    // `indexed` is FALSE when its device could not be opened (nothing of it is in the
    // index); `damagedRecords` counts the MFT records that could not be read or had to be
    // skipped, whose entries may be missing. FALSE, with both zero, when no volume is
    // registered under the letter.
    BOOL GetVolumeBuildState(char letter, BOOL* indexed, ULONGLONG* damagedRecords) const;

    // How far a running CreateDatabase has come, for another thread to show: the entries
    // read from the volumes so far (from 0 at the start of each build), and whether it
    // is putting them in order (sorting, linking, laying out) rather than reading. Both
    // may be read at any time from any thread, each on its own; the count is not the
    // item count, which CreateDatabase returns.
    ULONGLONG EntriesRead() const { return m_entriesRead.load(std::memory_order_relaxed); }
    bool Ordering() const { return m_ordering.load(std::memory_order_relaxed); }

    // Fills the result lists with every folder and then every file whose name contains
    // `keyword` ignoring case (Unicode simple case folding), or with every entry for an
    // empty keyword; returns the number of matches. 0 without touching the lists while
    // the index is not ready. When the heap refuses a result list, the answer is 0 with
    // both lists empty; the all-entries answer needs no memory of its own.
    //
    // With _QUERY_LANGUAGE in `flag` the keyword is a query of the search language (one
    // plain word finds what it finds without the bit, in the same order). A malformed
    // query, or a regular expression that backtracks past its limit, is refused: the
    // answer is 0 with both lists empty, and GetQueryError says why and where. Every
    // other answer leaves GetQueryError's code None.
    //
    // With _QUERY_HIDE_SYSTEM in `flag` the answer is the same less NTFS's own entries
    // (SystemEntries.h in the engine's sources), in the same order. They are found by the
    // first such query after a build. The all-entries answer then still shares the index
    // tables: its rows pass over the few positions of those entries. When memory for
    // finding them is refused the answer is 0 with both lists empty.
    DWORD Query(LPCWSTR keyword, int flag);
    const QueryError& GetQueryError() const { return m_queryError; }

    // Puts the rows of the last query in `order` (descending when asked), folders still
    // first, entries that compare equal in the order they are in (the query's, unless
    // sorted since); GetResultItem then serves the rows so ordered until the next query.
    // Uses the size and time of the index, never the volume. FALSE, with the rows as they were, when the heap
    // refuses the working memory (or a copy of the result lists that are the index
    // tables themselves). Rows already in that order are left as they are.
    BOOL SortResults(ResultOrder order, BOOL descending);

    // Row `row` of the last query: folders first. Name and folder path are written
    // without terminator, cut at a character boundary when longer than the size given
    // (the size and time are still read with the whole path). Size and time are those
    // the file system reports now; both are zero when they cannot be read, and the row
    // is still valid. FALSE, with nothing written, for a row at or beyond the count.
    BOOL GetResultItem(DWORD row, LPWSTR name, DWORD nameSize, LPWSTR path, DWORD pathSize, FILETIME* lastWriteTime,
                       LARGE_INTEGER* size, int* isFolder);

    // A growable array of record addresses; capacity is counted in bytes.
    struct RecordTable
    {
        BYTE** pointer;
        DWORD capacity;
        DWORD count;
    };

private:
    DWORD BuildIndexTable(CChangeJournal* journal);
    // Walks the records of one enumeration answer; returns the number of records
    // stored. Sets m_storageRefused when the heap refused one (the walk stops there).
    DWORD ParseRecordFromUsn(LPVOID buffer, DWORD validLength, CChangeJournal* journal);
    // The new count of the folder (file) index table, or 0 when the heap refused a block
    // or the table's growth (nothing is then stored).
    DWORD AddFolder(const USN_RECORD_V2* record, CChangeJournal* journal);
    DWORD AddFile(const USN_RECORD_V2* record, CChangeJournal* journal);
    // Sort comparisons over table entries. FrnCompareFunction's context points to a BOOL
    // that records whether the duplicate-FRN box ("EQU") was shown; it is shown once per
    // build. NameCompareFunction's context is 1 for folders, 2 for files.
    static int FrnCompareFunction(void* context, const void* left, const void* right);
    static int NameCompareFunction(void* context, const void* left, const void* right);
    BYTE* FindParentNode(ULONGLONG frn, CChangeJournal* journal);
    void ConvertFRNToPointer(CChangeJournal* journal);

    // Storage steps: place a record in the name pool (null when refused), append an
    // address to a table by the growth rule (the new count, or 0 when refused).
    BYTE* PlaceRecord(DWORD headerSize, DWORD nameLength);
    static DWORD AppendToTable(RecordTable& table, BYTE* record);
    static void ReleaseTable(RecordTable& table);

    // The last steps of a build (RecordLayout.cpp). StartLayout, at the start, forgets
    // the layout of the earlier build and gives index tables that the result lists share
    // over to the result lists; it returns the pool's block count, the first block of
    // this build. LayOutRecords, at the end, copies the records of both tables into fresh
    // blocks in table order and frees this build's blocks; when the heap refuses a block
    // the index stays as it is. It returns whether the records were laid out.
    DWORD StartLayout();
    BOOL LayOutRecords(DWORD firstBuildBlock);

    // Releases both result lists, or lets go of the index tables they share; forgets the
    // last answer.
    void ReleaseResults();
    // The tables a query scans into the result lists: the last answer's lists when the
    // query can only narrow it (`narrows`; they are moved to `previous`, for the caller
    // to release after the scan), else the index tables (the last answer released).
    // A sorted answer is narrowed only under _QUERY_KEEP_SORT in `flag`.
    void ChooseSearched(bool narrows, int flag, RecordTable (&searched)[2], RecordTable (&previous)[2]);
    void ForgetAnswer();
    // Where the answer just stored is remembered for the next query to narrow; null when
    // the heap refuses it (the next query then rescans).
    orva::engine::QueryRefinement* RememberAnswer();
    // Gives the result lists their own copy of the index tables they share; FALSE when
    // the heap refuses it (the lists stay the tables).
    BOOL UnshareResults();
    // Puts both result lists in `order`; false when the heap refuses the working memory.
    bool SortLists(ResultOrder order, bool descending);

    DWORD InnerQueryAll(const orva::engine::SystemEntries* hidden);
    DWORD InnerQueryByKeyword(LPCWSTR keyword, const orva::engine::SystemEntries* hidden, int flag);
    DWORD InnerQueryByLanguage(LPCWSTR query, const orva::engine::SystemEntries* hidden, int flag);
    // The system entries of the current index, found now when not known yet.
    const orva::engine::SystemEntries& KnownSystemEntries();
    // The folders' parents by table position, found now when not known yet (std::bad_alloc
    // when memory is refused).
    const orva::engine::FolderParents& KnownFolderParents();
    // The row count of the last query's answer, and where row `row` lies.
    DWORD ResultRowCount() const;
    BYTE* ResultRecord(DWORD row, bool* folder) const;

    // The full path of a folder in UTF-8 ("C:\Windows\System32"). FALSE when the parent
    // chain does not end (a loop, cut where it closes, or a chain deeper than a path can
    // be): the path then starts at the drive root with the folders walked, each once.
    BOOL GetRecursivePath(DWORD_PTR folderNode, std::string& path) const;
    // Size and last-write time of a path; FALSE, with both zero, when they cannot be read.
    BOOL GetSparseFileInfo(LPCWSTR fullPath, LARGE_INTEGER* size, FILETIME* lastWriteTime);

    CChangeJournal* m_volumes[26];
    DWORD m_itemCount;
    DWORD m_poolCursor;
    DWORD m_poolLimit;
    BYTE* m_currentBlock;
    // Set (release) only after every table, range and link is final; read (acquire) by
    // queries, so a thread that sees it set sees the finished index.
    std::atomic<BOOL> m_ready;
    // Written by the building thread only.
    std::atomic<ULONGLONG> m_entriesRead{0};
    std::atomic<bool> m_ordering{false};
    RecordTable m_folderIndex;
    RecordTable m_fileIndex;
    RecordTable m_folderResult;
    RecordTable m_fileResult;
    CHeapManager m_heapManager;
    // Build state: the heap refused storage during the current volume's build; the
    // duplicate-FRN box was shown during the current build.
    BOOL m_storageRefused;
    BOOL m_duplicateFrnReported;
    // Build state: records of the current volume that the walk of an answer could not
    // take (a length that lies ends the answer's walk; counted as one).
    DWORD m_recordsSkipped;
    // The records of both tables lie in table order, folders then files, and every pool
    // block has NameMatcher::kPadding readable bytes after its last record: the scan
    // then reads the names in sequence, 16 bytes at a time.
    BOOL m_recordsLaidOut;
    // While laid out, where in the folder and file tables a run of records starts after
    // the first (a record in another pool block than the one before): within a run each
    // record starts where the one before ends, so the scan reads a run's bytes whole.
    std::vector<DWORD> m_layoutRuns[2];
    // The result lists of the last all-entries query are the index tables themselves,
    // not copies: they are not freed on their own.
    BOOL m_resultsShareIndex;
    // Why the last query was refused (code None when it was not).
    QueryError m_queryError;
    // NTFS's own entries of the current index; known from the first query that hides
    // them until the next build.
    std::unique_ptr<orva::engine::SystemEntries> m_systemEntries;
    // The folders' parents by position in the folder table; known from the first query
    // with a path term until the next build.
    std::unique_ptr<orva::engine::FolderParents> m_folderParents;
    // The last keyword or language answer, while the result lists hold it in query order
    // (made by the first such answer).
    std::unique_ptr<orva::engine::QueryRefinement> m_refinement;
    // The order SortResults put the result lists in, while they hold it; none while they
    // are in the order the query gave.
    struct ResultSort
    {
        ResultOrder order;
        bool descending;
        bool operator==(const ResultSort&) const = default;
    };
    std::optional<ResultSort> m_resultSort;
    // Positions of the folder and file result lists that the rows pass over: an
    // all-entries answer that hides the system entries, while the lists are the index
    // tables. Empty otherwise. They stay with the lists when a rebuild starts.
    std::vector<DWORD> m_resultSkips[2];

    friend struct OrvaServiceTestAccess;
};

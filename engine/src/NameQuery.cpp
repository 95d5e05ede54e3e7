// SPDX-License-Identifier: GPL-3.0-or-later
// The name query: fills the folder and file result lists with the records whose names
// contain the keyword (all of them for an empty keyword), folders first, each list in
// index table order. NameMatcher decides a match; see NameMatcher.h for its meaning.
// A query of the search language is parsed once (QueryParser.h); in the same scan and
// the same order, each stretch of a table is put to the query's prefilter
// (QueryPrefilter.h: on the index tables through the same run scan) and the records that
// pass to a QueryMatcher, one per scanning thread.
//
// Speed: a build ends by laying the records out in table order (RecordLayout.cpp), so
// a keyword scan of the index tables reads each run of records (a pool block's) as one
// byte sequence (NameMatcher::MatchRun), and other scans walk the table and the records
// in sequence, 16 name bytes at a time; a large table is scanned in chunks by as many
// threads as the process has processors (WorkerThreads.h). When the heap refused that layout, the scan
// reads the records where the enumeration placed them. Both ways see the same bytes and
// give the same matches in the same order. Wherever records are read one by one, each
// is asked for a few entries ahead (PrefetchRecord).
//
// As the user types, a query that can only narrow the last answer (QueryRefinement.h)
// scans the last answer's lists instead of the index tables: the same scan over fewer
// entries, whose matches come out in the same order as from the whole table. An answer
// in index order that holds more than an eighth of the index is rescanned instead,
// which costs less than reading its records one by one.
//
// Each result list is allocated once for the worst case (every entry of its table),
// filled by the scan chunk by chunk, each chunk's matches placed right after the ones
// before as soon as those are placed (OrderedChunks.h), and cut to its exact size; a
// list without matches is freed. The all-entries answer is the
// index tables themselves, shared with the result lists until the next query or build;
// when it hides the system entries, its rows pass over their positions.
#include "orva/OrvaService.h"

#include "IndexRecords.h"
#include "LayoutRuns.h"
#include "NameMatcher.h"
#include "OrderedChunks.h"
#include "QueryMatcher.h"
#include "QueryParser.h"
#include "QueryRefinement.h"
#include "SystemEntries.h"
#include "WorkerThreads.h"
#include "platform/Heap.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <new>
#include <utility>
#include <vector>

using namespace orva::engine;

namespace
{
// A query that narrows an unsorted answer holding more than this share of the index
// rescans the index instead (ChooseSearched). At 10,000,000 entries, when this was set
// (before records read one by one were asked for ahead), a record of the answer cost
// about 11 ns and an entry of the index scanned by runs about 2 ns.
constexpr ULONGLONG kRescanShare = 8;
// How a table is split between the workers: below `parallelFrom` entries a second
// thread costs more than it saves; a worker takes `chunk` entries at a time, enough to
// make the taking cheap, few enough that the work evens out when one worker is slowed.
// A record read on its own (a narrowed answer, a prefilter's test) costs about ten
// times an entry of an index table scanned by runs, so those scans split sooner and
// finer.
struct ScanSplit
{
    DWORD parallelFrom;
    DWORD chunk;
};
constexpr ScanSplit kRunSplit{1 << 16, 1 << 14};
constexpr ScanSplit kRecordSplit{1 << 14, 1 << 11};

// Writes the records of entries [begin, end) that match to `out`, in order; returns how
// many. `match(worker, node, padded)` answers for the scanning worker (see ScanTable);
// `Padded`: the records are laid out, kPadding bytes readable after every name.
template <bool Padded, typename Match>
DWORD ScanRange(BYTE* const* entries, DWORD begin, DWORD end, DWORD parentOffset, unsigned worker,
                const Match& match, BYTE** out)
{
    DWORD found = 0;
    for (DWORD i = begin; i < end; ++i)
    {
        if (i + kRecordPrefetchDistance < end)
            PrefetchRecord(entries[i + kRecordPrefetchDistance]);
        if (match(worker, NodeView{entries[i] + parentOffset}, Padded))
            out[found++] = entries[i];
    }
    return found;
}

// Of the `count` records at `records`, keeps those not `hidden` (null: all), in order;
// returns how many.
DWORD WithoutHidden(BYTE** records, DWORD count, const SystemEntries* hidden)
{
    if (hidden == nullptr)
        return count;
    DWORD kept = 0;
    for (DWORD i = 0; i < count; ++i)
    {
        if (!hidden->Contains(records[i]))
            records[kept++] = records[i];
    }
    return kept;
}

// The matching records of entries [begin, end) of a laid-out index table, one run of
// records at a time (`runStarts`: the table positions where a run starts after the
// first), less the hidden ones; returns how many were written to `out`.
DWORD ScanRuns(const NameMatcher& matcher, BYTE* const* entries, DWORD begin, DWORD end,
               const std::vector<DWORD>& runStarts, DWORD parentOffset, const SystemEntries* hidden, BYTE** out)
{
    DWORD found = 0;
    ForEachRun(begin, end, runStarts, [&](DWORD from, DWORD to) {
        found += matcher.MatchRun(entries + from, to - from, parentOffset, out + found);
    });
    return WithoutHidden(out, found, hidden);
}

// The matching records of a table of `count` entries into `out` (room for every
// entry), in table order; returns how many. `scan(worker, begin, end, out)` writes the
// matches of entries [begin, end) to `out` and returns their count; `worker` is below
// WorkerCount(), and no two threads scan with the same worker at once; `split` says
// how the table is shared between the workers.
template <typename Scan>
DWORD ScanTable(DWORD count, ScanSplit split, const Scan& scan, BYTE** out)
{
    DWORD found = 0;
    if (count >= split.parallelFrom && WorkerCount() > 1 && CollectInOrder(count, split.chunk, scan, out, found))
        return found;
    return scan(0, 0, count, out);
}

// Fills `result` with what `scan` finds in `table` (see ScanTable). False when the heap
// refused the list; `result` is then empty.
template <typename Scan>
bool CollectMatches(const COrvaService::RecordTable& table, ScanSplit split, const Scan& scan,
                    COrvaService::RecordTable& result)
{
    result = COrvaService::RecordTable{};
    if (table.count == 0)
        return true;
    auto* list = static_cast<BYTE**>(HeapAlloc(GetProcessHeap(), 0, SIZE_T{table.count} * sizeof(BYTE*)));
    if (list == nullptr)
        return false;
    const DWORD found = ScanTable(table.count, split, scan, list);
    if (found == 0)
    {
        HeapFree(GetProcessHeap(), 0, list);
        return true;
    }
    DWORD bytes = table.count * sizeof(BYTE*);
    if (found < table.count)
    {
        // Cutting the list gives its tail back; when the heap cannot, the list keeps it.
        if (void* cut = HeapReAlloc(GetProcessHeap(), 0, list, SIZE_T{found} * sizeof(BYTE*)))
        {
            list = static_cast<BYTE**>(cut);
            bytes = found * sizeof(BYTE*);
        }
    }
    result = {list, bytes, found};
    return true;
}

// The scan of `table` record by record with `match(worker, node, padded)` (see
// ScanRange).
template <typename Match>
auto RecordScan(const COrvaService::RecordTable& table, DWORD parentOffset, bool laidOut, const Match& match)
{
    return [&table, parentOffset, laidOut, &match](unsigned worker, DWORD begin, DWORD end, BYTE** out) {
        return laidOut ? ScanRange<true>(table.pointer, begin, end, parentOffset, worker, match, out)
                       : ScanRange<false>(table.pointer, begin, end, parentOffset, worker, match, out);
    };
}

// `match` less the system entries when they are hidden. Asked only of a record that
// matched, so hiding costs a lookup per match, not per name.
template <typename Match>
auto Shown(const Match& match, const SystemEntries* hidden, DWORD parentOffset)
{
    return [&match, hidden, parentOffset](unsigned worker, NodeView node, bool padded) {
        return match(worker, node, padded) && (hidden == nullptr || !hidden->Contains(node.at - parentOffset));
    };
}
} // namespace

DWORD COrvaService::Query(LPCWSTR keyword, int flag)
{
    if (!m_ready.load(std::memory_order_acquire))
        return 0;
    m_queryError = QueryError{};
    const SystemEntries* hidden = nullptr;
    if ((flag & _QUERY_HIDE_SYSTEM) != 0)
    {
        try
        {
            hidden = &KnownSystemEntries();
        }
        catch (const std::bad_alloc&)
        {
            ReleaseResults();
            return 0;
        }
    }
    if (keyword[0] == u'\0')
        return InnerQueryAll(hidden);
    if ((flag & _QUERY_LANGUAGE) != 0)
        return InnerQueryByLanguage(keyword, hidden, flag);
    return InnerQueryByKeyword(keyword, hidden, flag);
}

const SystemEntries& COrvaService::KnownSystemEntries()
{
    if (m_systemEntries == nullptr)
        m_systemEntries = std::make_unique<SystemEntries>();
    if (!m_systemEntries->Known())
        m_systemEntries->Find(m_folderIndex, m_fileIndex);
    return *m_systemEntries;
}

DWORD COrvaService::InnerQueryAll(const SystemEntries* hidden)
{
    ReleaseResults();
    if (hidden != nullptr)
    {
        try
        {
            m_resultSkips[0] = hidden->FolderPositions();
            m_resultSkips[1] = hidden->FilePositions();
        }
        catch (const std::bad_alloc&)
        {
            ReleaseResults();
            return 0;
        }
    }
    m_folderResult = m_folderIndex;
    m_fileResult = m_fileIndex;
    m_resultsShareIndex = TRUE;
    return ResultRowCount();
}

void COrvaService::ChooseSearched(bool narrows, int flag, RecordTable (&searched)[2], RecordTable (&previous)[2])
{
    // The last answer's lists are scanned in their order, which the answer keeps. An
    // answer in index order that holds more than a share of the index is not: its
    // records are read one by one, each a few times what a record costs in the runs of
    // the index tables, and a rescan finds the same rows in the same order.
    const ULONGLONG answered = ULONGLONG{m_folderResult.count} + m_fileResult.count;
    const ULONGLONG indexed = ULONGLONG{m_folderIndex.count} + m_fileIndex.count;
    const bool cheaper = m_resultSort || !m_recordsLaidOut || answered * kRescanShare <= indexed;
    if (narrows && cheaper && !m_resultsShareIndex && (!m_resultSort || (flag & _QUERY_KEEP_SORT) != 0))
    {
        previous[0] = std::exchange(m_folderResult, RecordTable{});
        previous[1] = std::exchange(m_fileResult, RecordTable{});
        searched[0] = previous[0];
        searched[1] = previous[1];
        ForgetAnswer();
        return;
    }
    ReleaseResults();
    searched[0] = m_folderIndex;
    searched[1] = m_fileIndex;
}

DWORD COrvaService::InnerQueryByKeyword(LPCWSTR keyword, const SystemEntries* hidden, int flag)
{
    RecordTable searched[2]{};
    RecordTable previous[2]{};
    ChooseSearched(m_refinement != nullptr && m_refinement->NarrowsKeyword(keyword, flag), flag, searched, previous);
    const NameMatcher matcher(keyword);
    const auto match = [&matcher](unsigned /*worker*/, NodeView node, bool padded) {
        return padded ? matcher.MatchesPadded(node.Name(), node.NameLength())
                      : matcher.Matches(node.Name(), node.NameLength());
    };
    const bool laidOut = m_recordsLaidOut != FALSE;
    // The index tables' runs are scanned as a whole; a narrowed answer record by record.
    const bool byRuns = laidOut && matcher.MatchesRuns() && searched[0].pointer == m_folderIndex.pointer &&
                        searched[1].pointer == m_fileIndex.pointer;
    const auto collect = [&](const RecordTable& table, DWORD parentOffset, const std::vector<DWORD>& runStarts,
                             RecordTable& result) {
        if (byRuns)
            return CollectMatches(
                table, kRunSplit,
                [&](unsigned /*worker*/, DWORD begin, DWORD end, BYTE** out) {
                    return ScanRuns(matcher, table.pointer, begin, end, runStarts, parentOffset, hidden, out);
                },
                result);
        const auto shown = Shown(match, hidden, parentOffset);
        return CollectMatches(table, kRecordSplit, RecordScan(table, parentOffset, laidOut, shown), result);
    };
    const bool stored = collect(searched[0], kFolderParentOffset, m_layoutRuns[0], m_folderResult) &&
                        collect(searched[1], kFileParentOffset, m_layoutRuns[1], m_fileResult);
    ReleaseTable(previous[0]);
    ReleaseTable(previous[1]);
    if (!stored)
    {
        ReleaseResults();
        return 0;
    }
    if (QueryRefinement* refinement = RememberAnswer())
        refinement->RememberKeyword(keyword, flag);
    return m_folderResult.count + m_fileResult.count;
}

QueryRefinement* COrvaService::RememberAnswer()
{
    if (m_refinement == nullptr)
        m_refinement.reset(new (std::nothrow) QueryRefinement);
    return m_refinement.get();
}

DWORD COrvaService::InnerQueryByLanguage(LPCWSTR query, const SystemEntries* hidden, int flag)
{
    QueryNode tree;
    if (!ParseQuery(query, tree, m_queryError))
    {
        ReleaseResults();
        return 0;
    }
    if (tree.kind == QueryNode::Kind::And && tree.children.empty())
        return InnerQueryAll(hidden);
    RecordTable searched[2]{};
    RecordTable previous[2]{};
    ChooseSearched(m_refinement != nullptr && m_refinement->NarrowsQuery(tree, flag), flag, searched, previous);
    // What path terms say about each folder, once; the prefilter, chosen on the entries
    // to be searched; then one matcher per scanning worker, each with its own scratch.
    // The folders' parents are found for the first query that needs them, not before.
    const PathTermAnswers pathTerms = EvaluatePathTerms(
        tree, m_folderIndex.pointer, [this]() -> const FolderParents& { return KnownFolderParents(); });
    const bool sampleFiles = searched[1].count != 0;
    const QueryPrefilter prefilter(tree, pathTerms, (sampleFiles ? searched[1] : searched[0]).pointer,
                                   (sampleFiles ? searched[1] : searched[0]).count,
                                   sampleFiles ? kFileParentOffset : kFolderParentOffset);
    std::deque<QueryMatcher> matchers; // neither copied nor moved
    std::vector<std::vector<BYTE*>> scratch(WorkerCount());
    for (unsigned worker = WorkerCount(); worker > 0; --worker)
        matchers.emplace_back(tree, pathTerms, prefilter);
    const bool laidOut = m_recordsLaidOut != FALSE;
    // Each stretch of the table: the records that pass the prefilter (the index tables'
    // runs read whole), then those of them that match, less the hidden ones.
    const auto collect = [&](const RecordTable& table, DWORD parentOffset, const std::vector<DWORD>& runStarts,
                             RecordTable& result) {
        const bool folders = parentOffset == kFolderParentOffset;
        const std::vector<DWORD>* runs = laidOut && table.pointer == (folders ? m_folderIndex : m_fileIndex).pointer
                                             ? &runStarts
                                             : nullptr;
        return CollectMatches(
            table, runs != nullptr ? kRunSplit : kRecordSplit,
            [&](unsigned worker, DWORD begin, DWORD end, BYTE** out) {
                const DWORD passed = prefilter.Collect(table.pointer, begin, end, parentOffset, folders, laidOut, runs,
                                                       scratch[worker], out);
                return WithoutHidden(out, matchers[worker].Keep(out, passed, folders, laidOut), hidden);
            },
            result);
    };
    const bool stored = collect(searched[0], kFolderParentOffset, m_layoutRuns[0], m_folderResult) &&
                        collect(searched[1], kFileParentOffset, m_layoutRuns[1], m_fileResult);
    ReleaseTable(previous[0]);
    ReleaseTable(previous[1]);
    for (const QueryMatcher& matcher : matchers)
    {
        if (matcher.LimitedBy() != nullptr)
        {
            m_queryError.code = QueryErrorCode::RegexTooComplex;
            m_queryError.position = static_cast<DWORD>(matcher.LimitedBy()->regexStart);
        }
    }
    if (!stored || m_queryError.code != QueryErrorCode::None)
    {
        ReleaseResults();
        return 0;
    }
    if (QueryRefinement* refinement = RememberAnswer())
        refinement->RememberQuery(tree, flag);
    return m_folderResult.count + m_fileResult.count;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The index a program searches, kept fresh: a re-index builds a new COrvaService beside
// the current one and swaps it in under the result lock.
//
// Searching goes on over the current index while the new one is built (the build takes
// no lock a query needs), so a keystroke never waits for a build. Rows come from the
// service that answered the last Query, which the holder keeps alive until the next
// Query: a row fetched after a swap is read from the index that counted it, never from
// freed memory. Callers see the new index from their next Query on.
//
// Calling order: Rebuild once (the first build; until it ends every Query answers 0),
// then Query / SortResults / FetchRow / TryFetchRow from any thread (serialised by the result lock),
// and Rebuild again whenever the volumes changed, from one thread at a time. Each
// Rebuild registers its volumes afresh, so the new index holds exactly the volumes
// registered then: a volume left out is gone after the swap. A failed build (an
// exception out of CreateDatabase, such as the timing log's file exception) passes out
// of Rebuild and leaves the current index in place.
#pragma once

#include "orva/OrvaCoreApi.h"
#include "orva/OrvaService.h"
#include "orva/ResultRow.h"

#include <functional>
#include <memory>
#include <mutex>

// What TryFetchRow could do.
enum class FetchResult
{
    Fetched,   // the row is in `out`
    NoSuchRow, // the last answer holds no such row; `out` is empty
    Busy       // a query or a swap holds the result lock: ask again after its count arrives
};

class ORVACORE_API CIndexHolder
{
public:
    // Registers the volumes on a fresh service (AddVolume calls), before its build.
    using RegisterVolumes = std::function<void(COrvaService&)>;

    CIndexHolder() = default;
    CIndexHolder(const CIndexHolder&) = delete;
    CIndexHolder& operator=(const CIndexHolder&) = delete;

    // Builds a new index of the volumes `registerVolumes` registers and swaps it in; its
    // entry count.
    DWORD Rebuild(const RegisterVolumes& registerVolumes);
    // Query on the current index; the query error (code None on success) in `error`.
    DWORD Query(LPCWSTR keyword, int flag, QueryError* error = nullptr);
    // Orders the last Query's answer (COrvaService::SortResults); FALSE, with the rows as
    // they were, when that refuses or nothing was queried yet.
    BOOL SortResults(ResultOrder order, BOOL descending);
    // Row `row` of the last Query's answer (FetchResultRow). FALSE when it does not exist.
    BOOL FetchRow(DWORD row, CResultRow* out);
    // The same without waiting: Busy, and `out` empty, while the result lock is held.
    // For a thread that must not wait for a scan of every name (one that paints).
    FetchResult TryFetchRow(DWORD row, CResultRow* out);
    // The index searched now, for what its build made (its const members: the item
    // count, each volume's build state); null before the first build.
    std::shared_ptr<const COrvaService> Current() const;
    // How many times an index was swapped in.
    unsigned Generation() const;

private:
    std::mutex m_buildLock; // one build at a time
    mutable std::mutex m_resultLock;
    std::shared_ptr<COrvaService> m_current; // Guarded by m_resultLock.
    std::shared_ptr<COrvaService> m_queried; // Guarded by m_resultLock. Answered the last Query.
    unsigned m_generation = 0;               // Guarded by m_resultLock.
};

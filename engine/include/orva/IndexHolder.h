// The index a program searches, kept fresh: a re-index builds a new COrvaService beside
// the current one and swaps it in under the result lock.
//
// Searching goes on over the current index while the new one is built (the build takes
// no lock a query needs), so a keystroke never waits for a build. Rows come from the
// service that answered the last Query, which the holder keeps alive until the next
// Query: a row fetched after a swap is read from the index that counted it, never from
// freed memory. Callers see the new index from their next Query on.
//
// Calling order: Rebuild once (the first build), then Query / FetchRow from any thread
// (serialised by the result lock), and Rebuild again whenever the volumes changed, from
// one thread at a time. A failed build (an exception out of CreateDatabase, such as the
// timing log's file exception) passes out of Rebuild and leaves the current index in
// place.
#pragma once

#include "orva/OrvaCoreApi.h"
#include "orva/OrvaService.h"
#include "orva/ResultRow.h"

#include <functional>
#include <memory>
#include <mutex>

class ORVACORE_API CIndexHolder
{
public:
    // Registers the volumes on a fresh service (AddVolume calls), before its build.
    using RegisterVolumes = std::function<void(COrvaService&)>;

    explicit CIndexHolder(RegisterVolumes registerVolumes);
    CIndexHolder(const CIndexHolder&) = delete;
    CIndexHolder& operator=(const CIndexHolder&) = delete;

    // Builds a new index of the volumes and swaps it in; its entry count.
    DWORD Rebuild();
    // Query on the current index; the query error (code None on success) in `error`.
    DWORD Query(LPCWSTR keyword, int flag, QueryError* error = nullptr);
    // Row `row` of the last Query's answer (FetchResultRow). FALSE when it does not exist.
    BOOL FetchRow(DWORD row, CResultRow* out);
    // How many times an index was swapped in.
    unsigned Generation() const;

private:
    RegisterVolumes m_register;
    std::mutex m_buildLock; // one build at a time
    mutable std::mutex m_resultLock;
    std::shared_ptr<COrvaService> m_current; // Guarded by m_resultLock.
    std::shared_ptr<COrvaService> m_queried; // Guarded by m_resultLock. Answered the last Query.
    unsigned m_generation = 0;               // Guarded by m_resultLock.
};

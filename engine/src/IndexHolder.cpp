// SPDX-License-Identifier: GPL-3.0-or-later
#include "orva/IndexHolder.h"

#include <utility>

DWORD CIndexHolder::Rebuild(const RegisterVolumes& registerVolumes)
{
    // m_buildLock lets only one build run at a time. The result lock is taken only for the swap,
    // so queries keep using the old index while the new one is built.
    std::lock_guard build(m_buildLock);
    auto fresh = std::make_shared<COrvaService>();
    registerVolumes(*fresh);
    // The database is finished before the swap, so readers see either the old index or the
    // complete new one.
    const DWORD count = fresh->CreateDatabase();
    std::shared_ptr<COrvaService> previous;
    {
        std::lock_guard result(m_resultLock);
        previous = std::exchange(m_current, std::move(fresh));
        // Counts the swaps, so a caller comparing two Generation values can tell that Current
        // changed.
        ++m_generation;
    }
    // The old index goes here, outside the lock, unless the last Query's rows still
    // need it.
    return count;
}

DWORD CIndexHolder::Query(LPCWSTR keyword, int flag, QueryError* error)
{
    // Declared before the lock, so the index that m_queried held is released only after the lock
    // is.
    std::shared_ptr<COrvaService> previous;
    std::lock_guard result(m_resultLock);
    if (error != nullptr)
        *error = QueryError{};
    if (!m_current)
        return 0;
    // m_queried keeps this query's index alive, so FetchRow and SortResults still read its rows
    // after a Rebuild.
    previous = std::exchange(m_queried, m_current);
    const DWORD count = m_queried->Query(keyword, flag);
    if (error != nullptr)
        *error = m_queried->GetQueryError();
    return count;
}

BOOL CIndexHolder::SortResults(ResultOrder order, BOOL descending)
{
    std::lock_guard result(m_resultLock);
    return m_queried ? m_queried->SortResults(order, descending) : FALSE;
}

BOOL CIndexHolder::FetchRow(DWORD row, CResultRow* out)
{
    std::lock_guard result(m_resultLock);
    if (!m_queried)
    {
        *out = CResultRow{};
        return FALSE;
    }
    return FetchResultRow(*m_queried, row, out);
}

FetchResult CIndexHolder::TryFetchRow(DWORD row, CResultRow* out)
{
    // Does not wait for the lock: it returns Busy while a query, sort or swap holds it.
    std::unique_lock result(m_resultLock, std::try_to_lock);
    if (!result.owns_lock())
    {
        *out = CResultRow{};
        return FetchResult::Busy;
    }
    if (!m_queried)
    {
        *out = CResultRow{};
        return FetchResult::NoSuchRow;
    }
    return FetchResultRow(*m_queried, row, out) ? FetchResult::Fetched : FetchResult::NoSuchRow;
}

std::shared_ptr<const COrvaService> CIndexHolder::Current() const
{
    std::lock_guard result(m_resultLock);
    return m_current;
}

unsigned CIndexHolder::Generation() const
{
    std::lock_guard result(m_resultLock);
    return m_generation;
}

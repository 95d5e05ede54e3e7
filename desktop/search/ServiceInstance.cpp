// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServiceInstance.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>

namespace
{
std::atomic<CIndexHolder*> g_service{nullptr};
// Guards the creation of the engine object.
std::mutex g_serviceLock;
std::atomic<int> g_activeWork{0};
// Shared by the calls of the observer, taken alone to replace it: a query thread held
// inside the observer never keeps a painting thread's fetch waiting.
std::shared_mutex g_observerLock;
// Guarded by g_observerLock.
CServiceObserver* g_observer = nullptr;

void EndProcessIfWorkRemains()
{
    if (g_activeWork.load() == 0)
        return;
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
}

// Destroys the engine when the process ends normally. Constructed during static
// initialisation, so it runs after every exit routine registered later. A worker still
// inside the engine here means no window ever closed over it (a test, or a program
// without a window): the memory is then left to the system.
struct CServiceExitRoutine
{
    ~CServiceExitRoutine() { ReleaseServiceInstance(); }
} g_exitRoutine;
} // namespace

CIndexHolder* GetServiceInstance()
{
    CIndexHolder* service = g_service.load(std::memory_order_acquire);
    if (service != nullptr)
        return service;
    std::lock_guard lock(g_serviceLock);
    service = g_service.load(std::memory_order_relaxed);
    if (service == nullptr)
    {
        service = new CIndexHolder;
        g_service.store(service, std::memory_order_release);
    }
    return service;
}

bool ReleaseServiceInstance()
{
    std::lock_guard lock(g_serviceLock);
    if (g_activeWork.load() != 0)
        return false;
    delete g_service.exchange(nullptr);
    return true;
}

DWORD QueryService(const std::u16string& keyword, int flag, QueryError* error)
{
    CIndexHolder* service = nullptr;
    try
    {
        service = GetServiceInstance();
    }
    catch (const std::bad_alloc&)
    {
        return 0;
    }
    std::shared_lock observing(g_observerLock);
    if (g_observer != nullptr)
        g_observer->BeforeQuery(keyword);
    const DWORD count = service->Query(keyword.c_str(), flag, error);
    if (g_observer != nullptr)
        g_observer->AfterQuery(keyword);
    return count;
}

bool SortServiceResults(ResultOrder order, bool descending)
{
    CIndexHolder* service = g_service.load(std::memory_order_acquire);
    return service != nullptr && service->SortResults(order, descending ? TRUE : FALSE) != FALSE;
}

FetchResult TryFetchResultItem(DWORD index, CResultRow& row)
{
    row = CResultRow{};
    CIndexHolder* service = g_service.load(std::memory_order_acquire);
    if (service == nullptr)
        return FetchResult::NoSuchRow;
    const FetchResult result = service->TryFetchRow(index, &row);
    std::shared_lock observing(g_observerLock);
    if (g_observer != nullptr && result != FetchResult::Busy)
        g_observer->ResultItemFetched(index);
    return result;
}

CServiceWork::CServiceWork()
{
    g_activeWork.fetch_add(1);
}

CServiceWork::~CServiceWork()
{
    g_activeWork.fetch_sub(1);
}

int ActiveServiceWork()
{
    return g_activeWork.load();
}

void OnServiceWindowClosed()
{
    static std::once_flag registered;
    if (g_activeWork.load() != 0)
        std::call_once(registered, [] { std::atexit(EndProcessIfWorkRemains); });
}

void SetServiceObserver(CServiceObserver* observer)
{
    std::unique_lock lock(g_observerLock);
    g_observer = observer;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The engine of the process and the rules for reaching it.
//
// The engine is an index holder (CIndexHolder): a re-index builds the new index beside
// the searched one and swaps it in, so searching goes on during a build and rows of the
// last answer stay readable across a swap. GetServiceInstance creates it on first use,
// under a lock, and publishes the pointer so that a thread which sees it set also sees
// the finished object. It lives until ReleaseServiceInstance, which the process's exit
// routine calls after the main window has closed.
//
// Every caller goes through QueryService and TryFetchResultItem. Only the query thread
// waits for the holder's result lock; the UI thread merely tries it, so painting never
// waits for a scan of every name: a row it cannot fetch now is painted again when the
// running query installs its item count.
//
// Worker threads hold a CServiceWork for as long as they may use the engine. The build
// cannot be interrupted, so when the window has closed and a worker still holds one,
// the process ends at exit without destroying the engine under it (and without running
// the remaining exit routines, which could pull the platform layer away from it).
#pragma once

#include "orva/IndexHolder.h"

#include <string>

// The engine object; created on the first call. Throws std::bad_alloc when it cannot be
// created (the next call tries again).
CIndexHolder* GetServiceInstance();

// Destroys the engine object, index and all, so that the next GetServiceInstance starts
// from nothing. Only on the thread that paints the result list, and only once no window
// that queries it is left; while a worker holds a CServiceWork the engine stays and the
// call returns false.
bool ReleaseServiceInstance();

// Query(keyword, flag) on the searched index; 0 when the engine cannot be had or no
// index was built yet. A refused query's reason goes to `error` when given (code None
// otherwise).
DWORD QueryService(const std::u16string& keyword, int flag = 0, QueryError* error = nullptr);

// Orders the last answer (CIndexHolder::SortResults); false when it could not.
bool SortServiceResults(ResultOrder order, bool descending);

// Row `index` of the last answer, whole (FetchResultRow), unless a query holds the
// result lock (CIndexHolder::TryFetchRow).
FetchResult TryFetchResultItem(DWORD index, CResultRow& row);

// Marks one worker thread that may use the engine. Created on the thread that starts the
// worker (so that no moment exists where a started worker is not counted), destroyed
// by the worker when it is done with the engine and the windows.
class CServiceWork final
{
public:
    CServiceWork();
    ~CServiceWork();
    CServiceWork(const CServiceWork&) = delete;
    CServiceWork& operator=(const CServiceWork&) = delete;
};

// The number of CServiceWork alive.
int ActiveServiceWork();

// Called when the window that started the workers is gone. If a worker is still at work
// then, the process ends at exit without waiting for it.
void OnServiceWindowClosed();

// Test seam: the observer is called on the calling thread before and after every Query
// and after every row fetch that got the result lock (found or not). Calls on several
// threads may overlap; none runs once SetServiceObserver has returned with another
// observer. Null removes it.
class CServiceObserver
{
public:
    virtual void BeforeQuery(const std::u16string& keyword) = 0;
    virtual void AfterQuery(const std::u16string& keyword) = 0;
    virtual void ResultItemFetched(DWORD index) = 0;

protected:
    ~CServiceObserver() = default;
};
void SetServiceObserver(CServiceObserver* observer);

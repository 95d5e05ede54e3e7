// SPDX-License-Identifier: GPL-3.0-or-later
// WorkerThreads: the engine's way of spreading work over the processors the process may
// use.
//
// WorkerCount is the number of processors of the process's affinity
// (GetProcessAffinityMask: as the process was started, so the build binding its own
// thread to the first processor does not narrow it), at most kMaxWorkers. OnWorkers runs
// one part of the work on each; the helper threads bind themselves to the process's
// processors, since a thread inherits the binding of the thread that starts it (the
// build's, or a query made later on that thread).
//
// The helpers are kept between steps (HelperPool): a query makes one or two parallel
// steps, and starting and ending a thread for each costs about 80 microseconds here,
// waking a waiting one about 20. One step at a time has the pool; a step that finds it
// taken (another thread's query or build, or a step inside a step) starts threads of its
// own, as does one for which the pool cannot start enough helpers. A helper is woken off
// the processor its step's caller runs on (OtherProcessors): woken beside the caller, it
// would wait for the caller's own part before it could start. In the desktop program at
// 1,000,000 entries that took the queries from 474 ms to 400 ms in all over 196
// keystrokes, and from 831 to 625 ms with another program busy.
//
// ForEachChunk hands out the chunks of a range to the workers as each becomes free: a
// worker held back (another program busy on its processor) takes fewer chunks instead of
// holding the whole step back by a fixed share. The chunks are the same at any worker
// count, and so is every caller's answer.
//
// The benchmark sets fixed shares instead (SetFixedSharesForTesting), the split that came
// before: each worker takes its own run of the chunks, so on two processors the range
// falls into two fixed halves. It answers the same, and shows what the pool gains.
#pragma once

#include "platform/Thread.h"
#include "platform/WinTypes.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace orva::engine
{
// More threads than this only wait on memory.
inline constexpr unsigned kMaxWorkers = 16;

unsigned WorkerCount();
// For tests: the count the next steps use (0: from the process's affinity again).
void SetWorkerCountForTesting(unsigned count);
// For tests and the benchmark: whether ForEachChunk gives worker w of n the w-th of n
// equal runs of the chunks, instead of handing them out as each worker becomes free.
void SetFixedSharesForTesting(bool fixed);
bool FixedShares();

// The processors the process may use (its affinity); 0 when they cannot be told.
inline DWORD_PTR ProcessProcessors()
{
    DWORD_PTR processors = 0;
    DWORD_PTR machine = 0;
    GetProcessAffinityMask(GetCurrentProcess(), &processors, &machine);
    return processors;
}

// A thread that runs work() on any of `processors` (ProcessProcessors), not bound as the
// thread starting it is (a thread inherits its starter's binding). Throws as
// std::thread does when no thread can be had.
template <typename Work>
std::thread UnboundThread(DWORD_PTR processors, Work work)
{
    return std::thread([processors, work = std::move(work)]() mutable {
        if (processors != 0)
            SetThreadAffinityMask(GetCurrentThread(), processors);
        work();
    });
}

// The kept helper threads. Start hands a step's parts 1 to parts - 1 to helpers 1 to
// parts - 1, each woken off the caller's processor (OtherProcessors) and bound to
// `processors` before its part; the caller runs part 0 and then Wait()s.
class HelperPool
{
public:
    using PartFunction = void (*)(const void* work, unsigned part);

    // Takes the pool for one step and starts it; false (nothing started) when another
    // step has the pool or the helpers cannot be had.
    static bool Start(PartFunction run, const void* work, unsigned parts, DWORD_PTR processors);
    // Returns when the helpers' parts of the step Start started are done, and gives the
    // pool back.
    static void Wait();
};

// Runs work(0) on the calling thread and work(1) to work(workers - 1) on helper
// threads, and returns when all are done; a part whose thread cannot be had runs on the
// calling thread after its own. The calling thread, too, may run on any of the
// process's processors meanwhile, and is bound as before afterwards: the build binds its
// thread to the first processor, and its part would otherwise wait for that one alone
// while another program keeps it busy.
template <typename Work>
void OnWorkers(unsigned workers, const Work& work)
{
    const DWORD_PTR processors = ProcessProcessors();
    const DWORD_PTR callerBinding = workers > 1 ? SetThreadAffinityMask(GetCurrentThread(), processors) : 0;
    const auto run = [](const void* w, unsigned part) { (*static_cast<const Work*>(w))(part); };
    if (workers > 1 && HelperPool::Start(run, &work, workers, processors))
    {
        // The helpers read `work` until Wait returns, whatever part 0 does.
        struct Waiter
        {
            ~Waiter() { HelperPool::Wait(); }
        } waiter;
        work(0);
    }
    else
    {
        std::vector<std::thread> helpers;
        unsigned started = 1;
        try
        {
            helpers.reserve(workers > 1 ? workers - 1 : 0);
            for (; started < workers; ++started)
                helpers.push_back(UnboundThread(processors, [&work, part = started] { work(part); }));
        }
        catch (const std::exception&) // std::system_error, std::bad_alloc
        {
        }
        work(0);
        for (unsigned part = started; part < workers; ++part)
            work(part);
        for (std::thread& helper : helpers)
            helper.join();
    }
    if (callerBinding != 0)
        SetThreadAffinityMask(GetCurrentThread(), callerBinding);
}

// How many parts OnEqualParts should cut `count` items into: one per worker, each of
// at least `leastPerPart` items (a part's thread costs more than fewer save), at least one.
inline unsigned PartCount(DWORD count, DWORD leastPerPart)
{
    return std::max(1u, std::min<unsigned>(WorkerCount(), count / leastPerPart));
}

// Calls work(part, begin, end) for each of `parts` equal runs [begin, end) of [0, count),
// in order, one part per worker (OnWorkers).
template <typename Work>
void OnEqualParts(unsigned parts, DWORD count, const Work& work)
{
    const auto bound = [&](unsigned part) { return static_cast<DWORD>(ULONGLONG{count} * part / parts); };
    OnWorkers(parts, [&](unsigned part) { work(part, bound(part), bound(part + 1)); });
}

// Calls work(worker, begin, end) for the chunks [k * chunk, min((k + 1) * chunk, count))
// of [0, count), each once, on min(WorkerCount(), chunks) workers taking them in turn.
template <typename Work>
void ForEachChunk(DWORD count, DWORD chunk, const Work& work)
{
    const DWORD chunks = count / chunk + (count % chunk != 0 ? 1 : 0);
    const unsigned workers = std::min<unsigned>(WorkerCount(), chunks);
    const auto run = [&](unsigned worker, DWORD k) {
        work(worker, k * chunk, std::min(count - k * chunk, chunk) + k * chunk);
    };
    if (FixedShares())
    {
        const auto shareStart = [&](unsigned worker) {
            return static_cast<DWORD>(static_cast<ULONGLONG>(chunks) * worker / std::max(workers, 1u));
        };
        OnWorkers(workers, [&](unsigned worker) {
            for (DWORD k = shareStart(worker); k < shareStart(worker + 1); ++k)
                run(worker, k);
        });
        return;
    }
    std::atomic<DWORD> next{0};
    OnWorkers(workers, [&](unsigned worker) {
        for (DWORD k = next.fetch_add(1, std::memory_order_relaxed); k < chunks;
             k = next.fetch_add(1, std::memory_order_relaxed))
            run(worker, k);
    });
}
} // namespace orva::engine

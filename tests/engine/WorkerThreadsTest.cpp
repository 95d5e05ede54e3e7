// SPDX-License-Identifier: GPL-3.0-or-later
// ForEachChunk: every chunk of the range once, with the bounds its callers index by,
// whether the workers take the chunks as they become free or in fixed shares.
#include "WorkerThreads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace
{
struct ResetWorkers
{
    ~ResetWorkers()
    {
        orva::engine::SetWorkerCountForTesting(0);
        orva::engine::SetFixedSharesForTesting(false);
    }
};

struct Chunk
{
    unsigned worker;
    DWORD begin;
    DWORD end;
};

std::vector<Chunk> Chunks(DWORD count, DWORD chunk)
{
    std::mutex lock;
    std::vector<Chunk> seen; // Guarded by lock.
    orva::engine::ForEachChunk(count, chunk, [&](unsigned worker, DWORD begin, DWORD end) {
        std::lock_guard guard(lock);
        seen.push_back({worker, begin, end});
    });
    return seen;
}
} // namespace

TEST(WorkerThreads, EveryChunkOnceAtAnyWorkerCountPooledOrInFixedShares)
{
    const ResetWorkers reset;
    const std::pair<DWORD, DWORD> ranges[] = {{0, 4}, {1, 4}, {4, 4}, {5, 4}, {17, 4}, {40, 4}, {7, 100}};
    for (bool fixed : {false, true})
        for (unsigned workers : {1u, 2u, 3u, 7u})
            for (const auto& [count, chunk] : ranges)
            {
                SCOPED_TRACE(testing::Message() << (fixed ? "fixed shares, " : "pool, ") << workers
                                                << " workers, " << count << " in chunks of " << chunk);
                orva::engine::SetFixedSharesForTesting(fixed);
                orva::engine::SetWorkerCountForTesting(workers);
                std::vector<Chunk> seen = Chunks(count, chunk);
                std::sort(seen.begin(), seen.end(), [](const Chunk& a, const Chunk& b) { return a.begin < b.begin; });
                DWORD next = 0;
                for (const Chunk& c : seen)
                {
                    EXPECT_EQ(c.begin, next);
                    EXPECT_EQ(c.end, std::min(count, c.begin + chunk));
                    EXPECT_LT(c.worker, workers);
                    next = c.end;
                }
                EXPECT_EQ(next, count);
            }
}

// Fixed shares: worker w takes the w-th of equal runs of the chunks, so two workers split
// the range into halves, each a chunk at most longer than the other.
TEST(WorkerThreads, FixedSharesGiveEachWorkerItsOwnRun)
{
    const ResetWorkers reset;
    orva::engine::SetFixedSharesForTesting(true);
    struct Case
    {
        unsigned workers;
        DWORD chunks;
        std::vector<unsigned> owners; // the worker of each chunk, in order
    };
    const Case cases[] = {
        {2, 4, {0, 0, 1, 1}},
        {2, 5, {0, 0, 1, 1, 1}},
        {3, 7, {0, 0, 1, 1, 2, 2, 2}},
        {4, 2, {0, 1}},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(testing::Message() << test.workers << " workers, " << test.chunks << " chunks");
        orva::engine::SetWorkerCountForTesting(test.workers);
        std::vector<unsigned> owners(test.chunks, ~0u);
        for (const Chunk& c : Chunks(test.chunks * 10, 10))
            owners[c.begin / 10] = c.worker;
        EXPECT_EQ(owners, test.owners);
    }
}

// The build binds its thread to the first processor; its part of a parallel step may run
// on any of the process's processors, and the binding is back once the step is done.
TEST(WorkerThreads, TheCallersPartRunsUnboundAndTheBindingComesBack)
{
    const ResetWorkers reset;
    DWORD_PTR processors = 0;
    DWORD_PTR machine = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &processors, &machine));
    const DWORD_PTR first = processors & (~processors + 1);
    if (first == processors)
        GTEST_SKIP() << "the process may use one processor only";
    const DWORD_PTR before = SetThreadAffinityMask(GetCurrentThread(), first);
    ASSERT_NE(before, 0u);
    for (unsigned workers : {1u, 2u, 3u})
    {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        std::vector<DWORD_PTR> bindings(workers);
        orva::engine::OnWorkers(workers, [&](unsigned part) {
            // Setting the binding it has answers the one it had.
            const DWORD_PTR now = SetThreadAffinityMask(GetCurrentThread(), processors);
            SetThreadAffinityMask(GetCurrentThread(), now);
            bindings[part] = now;
        });
        // One worker runs alone on the calling thread, which stays as it is.
        EXPECT_EQ(bindings[0], workers == 1 ? first : processors);
        for (unsigned part = 1; part < workers; ++part)
            EXPECT_EQ(bindings[part], processors);
        EXPECT_EQ(SetThreadAffinityMask(GetCurrentThread(), first), first);
    }
    SetThreadAffinityMask(GetCurrentThread(), before);
}

// The kept helpers serve one step at a time: steps made at once on two threads, and a
// step made inside a part of another, start threads of their own instead of waiting for
// the helpers, and every part of every step runs once.
TEST(WorkerThreads, StepsOnTwoThreadsAndStepsInsideStepsRunEveryPartOnce)
{
    const ResetWorkers reset;
    constexpr int kSteps = 300;
    constexpr unsigned kParts = 3;
    const auto steps = [](std::vector<unsigned>& runs, std::vector<unsigned>& inner) {
        for (int step = 0; step < kSteps; ++step)
        {
            std::vector<std::atomic<unsigned>> parts(kParts);
            std::vector<std::atomic<unsigned>> innerParts(2);
            orva::engine::OnWorkers(kParts, [&](unsigned part) {
                ++parts[part];
                if (part == 1 && step % 10 == 0)
                    orva::engine::OnWorkers(2, [&](unsigned innerPart) { ++innerParts[innerPart]; });
            });
            for (unsigned part = 0; part < kParts; ++part)
                runs[part] += parts[part];
            for (unsigned part = 0; part < 2; ++part)
                inner[part] += innerParts[part];
        }
    };
    std::vector<unsigned> runs[2] = {std::vector<unsigned>(kParts), std::vector<unsigned>(kParts)};
    std::vector<unsigned> inner[2] = {std::vector<unsigned>(2), std::vector<unsigned>(2)};
    std::thread other([&] { steps(runs[1], inner[1]); });
    steps(runs[0], inner[0]);
    other.join();
    for (int thread = 0; thread < 2; ++thread)
    {
        EXPECT_EQ(runs[thread], std::vector<unsigned>(kParts, kSteps)) << "thread " << thread;
        EXPECT_EQ(inner[thread], std::vector<unsigned>(2, kSteps / 10)) << "thread " << thread;
    }
}

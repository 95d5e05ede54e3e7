// SPDX-License-Identifier: GPL-3.0-or-later
// CollectInOrder against the chunks' results put one after another on one thread: any
// number of workers, results dense or sparse or none, and chunks finishing out of order
// (one held back until every other chunk is done, so the ones after it wait parked).
#include "OrderedChunks.h"

#include "WorkerThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
using orva::engine::CollectInOrder;
using orva::engine::SetWorkerCountForTesting;

struct ResetWorkers
{
    ~ResetWorkers() { SetWorkerCountForTesting(0); }
};

struct Case
{
    const char* what;
    DWORD count;
    DWORD chunk;
    std::function<bool(DWORD)> yields; // whether entry i is a result
    DWORD heldBack;                    // the chunk that waits for all others (~0: none)
};

TEST(OrderedChunksTest, ParallelChunksLandInChunkOrderHoweverTheyFinish)
{
    constexpr DWORD kNone = ~DWORD{0};
    const std::vector<Case> cases{
        {"every entry", 1000, 64, [](DWORD) { return true; }, kNone},
        {"no entry", 1000, 64, [](DWORD) { return false; }, kNone},
        {"every third, a short last chunk", 1001, 100, [](DWORD i) { return i % 3 == 0; }, kNone},
        {"one chunk only", 50, 64, [](DWORD i) { return i % 2 == 0; }, kNone},
        {"dense, the first chunk last", 640, 64, [](DWORD i) { return i % 5 != 0; }, 0},
        {"all, the first chunk last", 640, 64, [](DWORD) { return true; }, 0},
        {"sparse, a middle chunk last", 640, 64, [](DWORD i) { return i % 17 == 0; }, 4},
        {"only after the held chunk", 640, 64, [](DWORD i) { return i >= 320; }, 4},
        {"none in the held chunk", 640, 64, [](DWORD i) { return i / 64 != 2; }, 2},
        {"the last chunk last", 650, 64, [](DWORD i) { return i % 2 == 1; }, 10},
    };
    ResetWorkers reset;
    for (const Case& c : cases)
    {
        std::vector<DWORD> expected;
        for (DWORD i = 0; i < c.count; ++i)
        {
            if (c.yields(i))
                expected.push_back(i);
        }
        const DWORD chunks = (c.count + c.chunk - 1) / c.chunk;
        for (unsigned workers : {1u, 2u, 3u, 7u})
        {
            // One worker takes the chunks in turn: none can wait for a later one.
            const bool holdBack = c.heldBack != kNone && workers > 1;
            SetWorkerCountForTesting(workers);
            std::atomic<DWORD> others{0};
            const auto scan = [&](unsigned, DWORD begin, DWORD end, DWORD* into) {
                const DWORD k = begin / c.chunk;
                if (holdBack && k == c.heldBack)
                {
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    while (others.load() < chunks - 1 && std::chrono::steady_clock::now() < until)
                        std::this_thread::yield();
                }
                DWORD found = 0;
                for (DWORD i = begin; i < end; ++i)
                {
                    if (c.yields(i))
                        into[found++] = i;
                }
                if (k != c.heldBack)
                    ++others;
                return found;
            };
            // Fill the rest with a value no result has, to see every write.
            std::vector<DWORD> out(c.count, 0xDEADBEEF);
            DWORD total = 0;
            ASSERT_TRUE(CollectInOrder(c.count, c.chunk, scan, out.data(), total));
            const std::string label = std::string(c.what) + ", " + std::to_string(workers) + " workers";
            if (holdBack)
            {
                EXPECT_EQ(others.load(), chunks - 1) << label << ": the held chunk finished first";
            }
            ASSERT_EQ(total, expected.size()) << label;
            out.resize(total);
            EXPECT_EQ(out, expected) << label;
        }
    }
}

// While only a chunk or two wait for the one before them, their results wait outside
// `out`: nothing is written past the results (each page written there is one the
// system must clear).
TEST(OrderedChunksTest, ParallelChunksWaitingKeepOutOfTheListPastItsResults)
{
    ResetWorkers reset;
    SetWorkerCountForTesting(2);
    constexpr DWORD kChunk = 64;
    constexpr DWORD kCount = 3 * kChunk;
    std::atomic<DWORD> later{0};
    // Chunk 0 finishes last: chunks 1 and 2 wait parked.
    const auto scan = [&](unsigned, DWORD begin, DWORD end, DWORD* into) {
        if (begin == 0)
        {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (later.load() < 2 && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
        }
        DWORD found = 0;
        for (DWORD i = begin; i < end; i += 8)
            into[found++] = i;
        if (begin != 0)
            ++later;
        return found;
    };
    std::vector<DWORD> out(kCount, 0xDEADBEEF);
    DWORD total = 0;
    ASSERT_TRUE(CollectInOrder(kCount, kChunk, scan, out.data(), total));
    ASSERT_EQ(later.load(), 2u) << "chunk 0 finished first";
    ASSERT_EQ(total, kCount / 8);
    for (DWORD i = 0; i < kCount; ++i)
        EXPECT_EQ(out[i], i < total ? i * 8 : 0xDEADBEEF) << "at " << i;
}
} // namespace

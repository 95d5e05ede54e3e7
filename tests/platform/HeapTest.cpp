// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Heap.h"

#include "platform/Exceptions.h"
#include "platform/LastError.h"
#include "platform/testing/HeapFailure.h"
#include "platform/testing/ResidentMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

using orva::platform::testing::HeapFailAfter;
using orva::platform::testing::HeapFailNone;
using orva::platform::testing::ResidentBytes;

namespace
{
class Heap : public ::testing::Test
{
protected:
    void TearDown() override { HeapFailNone(); }
};


bool AllZero(const void* memory, SIZE_T from, SIZE_T to)
{
    const auto* bytes = static_cast<const BYTE*>(memory);
    return std::all_of(bytes + from, bytes + to, [](BYTE b) { return b == 0; });
}
} // namespace

TEST_F(Heap, ZeroMemoryZeroesNewBlockAndGrownTail)
{
    // Dirty the allocator's free lists first so a zero read is not luck.
    for (int i = 0; i < 8; ++i)
    {
        void* dirty = HeapAlloc(GetProcessHeap(), 0, 0x30000);
        std::memset(dirty, 0xAB, 0x30000);
        HeapFree(GetProcessHeap(), 0, dirty);
    }
    auto* block = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 0x10000));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(AllZero(block, 0, 0x10000));
    std::memset(block, 0x5A, 0x10000);

    block = static_cast<BYTE*>(HeapReAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, block, 0x20000));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(HeapSize(GetProcessHeap(), 0, block), 0x20000u);
    EXPECT_EQ(block[0], 0x5A);
    EXPECT_EQ(block[0xFFFF], 0x5A);
    EXPECT_TRUE(AllZero(block, 0x10000, 0x20000));

    // An odd old size: the tail starts exactly at the old size, not at malloc's rounding.
    block = static_cast<BYTE*>(HeapReAlloc(GetProcessHeap(), 0, block, 13));
    std::memset(block, 0x77, 13);
    block = static_cast<BYTE*>(HeapReAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, block, 100));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[12], 0x77);
    EXPECT_TRUE(AllZero(block, 13, 100));
    EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, block));
}

// Large blocks are mappings of their own, medium ones slots of chunks: every size
// change, across the large and medium sizes both ways and within them, keeps the
// contents, zeroes exactly what HEAP_ZERO_MEMORY adds and answers the size asked for.
TEST_F(Heap, LargeBlocksKeepContentsAcrossEverySizeChange)
{
    constexpr SIZE_T kMiB = SIZE_T{1} << 20;
    auto* block = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 3 * kMiB + 5));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u);
    EXPECT_TRUE(AllZero(block, 0, 3 * kMiB + 5));
    std::memset(block, 0x5A, 3 * kMiB + 5);

    struct Step
    {
        SIZE_T bytes;
        DWORD flags;
    };
    const Step steps[] = {
        {9 * kMiB, HEAP_ZERO_MEMORY},       // grows the mapping
        {2 * kMiB + 1, 0},                  // cuts it
        {100, 0},                           // back to malloc
        {0x10000, HEAP_ZERO_MEMORY},        // into a slot of the medium blocks' chunks
        {0x9000, 0},                        // a smaller medium block keeps its slot...
        {0x10000, HEAP_ZERO_MEMORY},        // ...and grows in it again
        {4 * kMiB, HEAP_ZERO_MEMORY},       // from a slot into a mapping
        {0x10000, 0},                       // and back
        {100, 0},                           // from a slot to malloc
        {5 * kMiB, HEAP_ZERO_MEMORY},       // from malloc into a mapping
        {kMiB, HEAP_REALLOC_IN_PLACE_ONLY}, // only the size asked for changes...
        {6 * kMiB, HEAP_ZERO_MEMORY},       // ...so the bytes past it are dirty and zeroed now
    };
    SIZE_T kept = 3 * kMiB + 5;
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.bytes);
        block = static_cast<BYTE*>(HeapReAlloc(GetProcessHeap(), step.flags, block, step.bytes));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(HeapSize(GetProcessHeap(), 0, block), step.bytes);
        const SIZE_T same = std::min(kept, step.bytes);
        EXPECT_EQ(block[0], 0x5A);
        EXPECT_EQ(block[same - 1], 0x5A);
        if (step.flags & HEAP_ZERO_MEMORY)
        {
            EXPECT_TRUE(AllZero(block, same, step.bytes));
        }
        std::memset(block, 0x5A, step.bytes);
        kept = step.bytes;
    }
    EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, block));
}

TEST_F(Heap, BlocksAreAlignedForAnyType)
{
    for (SIZE_T bytes : {SIZE_T{1}, SIZE_T{7}, SIZE_T{4096}})
    {
        void* block = HeapAlloc(GetProcessHeap(), 0, bytes);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u);
        HeapFree(GetProcessHeap(), 0, block);
    }
}

TEST_F(Heap, SeamRefusesPlannedAllocationsAndKeepsOldBlock)
{
    auto* block = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, 16));
    std::memset(block, 0x11, 16);

    HeapFailAfter(/*allowed=*/1, /*refused=*/2);
    void* allowed = HeapAlloc(GetProcessHeap(), 0, 8);
    EXPECT_NE(allowed, nullptr);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(HeapReAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, block, 64), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(HeapSize(GetProcessHeap(), 0, block), 16u);
    EXPECT_EQ(block[15], 0x11);
    EXPECT_EQ(HeapAlloc(GetProcessHeap(), 0, 8), nullptr);
    void* afterPlan = HeapAlloc(GetProcessHeap(), 0, 8);
    EXPECT_NE(afterPlan, nullptr);

    HeapFailAfter(0);
    EXPECT_EQ(HeapAlloc(GetProcessHeap(), 0, 8), nullptr);
    EXPECT_EQ(HeapAlloc(GetProcessHeap(), 0, 8), nullptr);
    EXPECT_THROW(HeapAlloc(GetProcessHeap(), HEAP_GENERATE_EXCEPTIONS, 8), CMemoryException);
    HeapFailNone();
    void* again = HeapAlloc(GetProcessHeap(), 0, 8);
    EXPECT_NE(again, nullptr);

    for (void* p : {static_cast<void*>(block), allowed, afterPlan, again})
        EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, p));
}

TEST_F(Heap, SeamCountsAllocationsOfAllThreads)
{
    HeapFailAfter(/*allowed=*/1000, /*refused=*/1000);
    std::atomic<int> granted{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
            {
                void* p = HeapAlloc(GetProcessHeap(), 0, 32);
                (p ? granted : refused)++;
                HeapFree(GetProcessHeap(), 0, p);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(granted.load(), 3000);
    EXPECT_EQ(refused.load(), 1000);
}

TEST_F(Heap, RefusesForeignHandlesAndImpossibleSizes)
{
    int notAHeap = 0;
    EXPECT_EQ(HeapAlloc(&notAHeap, 0, 8), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(HeapAlloc(GetProcessHeap(), 0, SIZE_MAX - 4), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, nullptr));
}

TEST_F(Heap, InPlaceOnlyShrinksButNeverMoves)
{
    void* block = HeapAlloc(GetProcessHeap(), 0, 64);
    EXPECT_EQ(HeapReAlloc(GetProcessHeap(), HEAP_REALLOC_IN_PLACE_ONLY, block, 32), block);
    EXPECT_EQ(HeapSize(GetProcessHeap(), 0, block), 32u);
    EXPECT_EQ(HeapReAlloc(GetProcessHeap(), HEAP_REALLOC_IN_PLACE_ONLY, block, 1 << 20), nullptr);
    EXPECT_EQ(HeapSize(GetProcessHeap(), 0, block), 32u);
    HeapFree(GetProcessHeap(), 0, block);
}

// Medium blocks (the name pool's): a freed one's room is used again, zeroed when asked;
// a chunk whose blocks are all freed goes back to the system at once.
TEST_F(Heap, MediumBlocksReuseFreedRoomAndGiveEmptyChunksBack)
{
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "under the sanitizers every block is malloc's";
#endif
#endif
    void* kept = HeapAlloc(GetProcessHeap(), 0, 0x10000);
    for (int i = 0; i < 4; ++i)
    {
        void* dirty = HeapAlloc(GetProcessHeap(), 0, 0x10000);
        std::memset(dirty, 0xAB, 0x10000);
        HeapFree(GetProcessHeap(), 0, dirty);
        void* zeroed = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 0x10000);
        ASSERT_NE(zeroed, nullptr);
        EXPECT_TRUE(AllZero(zeroed, 0, 0x10000)) << i;
        std::memset(zeroed, 0xAB, 0x10000);
        HeapFree(GetProcessHeap(), 0, zeroed);
    }
    HeapFree(GetProcessHeap(), 0, kept);

    constexpr int kBlocks = 1024;
    std::vector<void*> blocks;
    for (int i = 0; i < kBlocks; ++i)
    {
        blocks.push_back(HeapAlloc(GetProcessHeap(), 0, 0x10000));
        ASSERT_NE(blocks.back(), nullptr);
        std::memset(blocks.back(), 1, 0x10000);
    }
    const long long held = ResidentBytes();
    for (void* block : blocks)
        HeapFree(GetProcessHeap(), 0, block);
    // Half of the 64 MiB freed, without a compaction.
    EXPECT_GT(held - ResidentBytes(), kBlocks * 0x10000LL / 2);
}

// Blocks freed between blocks still in use stay resident (the C allocator, or the chunk
// of the 64 KiB blocks, keeps them for reuse) until HeapCompact hands their pages back.
TEST_F(Heap, CompactGivesFreedBlocksBackToTheSystem)
{
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "the sanitizers' allocators keep freed memory their own way";
#endif
#endif
    EXPECT_EQ(HeapCompact(reinterpret_cast<HANDLE>(std::uintptr_t{1}), 0), static_cast<SIZE_T>(-1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    constexpr int kBlocks = 512;
    std::vector<LPVOID> blocks;
    std::vector<LPVOID> pins;
    for (int i = 0; i < kBlocks; ++i)
    {
        blocks.push_back(HeapAlloc(GetProcessHeap(), 0, 0x10000));
        ASSERT_NE(blocks.back(), nullptr);
        std::memset(blocks.back(), 1, 0x10000);
        pins.push_back(HeapAlloc(GetProcessHeap(), 0, 64));
    }
    // Every 64th block stays, so that no stretch of them is free as a whole.
    for (int i = 0; i < kBlocks; ++i)
        if (i % 64 != 0)
            HeapFree(GetProcessHeap(), 0, blocks[i]);
    const long long before = ResidentBytes();
    EXPECT_EQ(HeapCompact(GetProcessHeap(), 0), 0u);
    const long long after = ResidentBytes();
    for (int i = 0; i < kBlocks; i += 64)
        HeapFree(GetProcessHeap(), 0, blocks[i]);
    for (LPVOID pin : pins)
        HeapFree(GetProcessHeap(), 0, pin);
    // Half of the 31.5 MiB freed, with room for blocks the allocator merged on its own.
    EXPECT_GT(before - after, kBlocks * 0x10000LL / 2);
}

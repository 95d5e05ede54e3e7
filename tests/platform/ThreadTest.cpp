// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Counter.h"
#include "platform/LastError.h"
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#include <thread>
#include <vector>

TEST(Counter, IsMonotonicNanoseconds)
{
    LARGE_INTEGER frequency{};
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency.QuadPart, 1'000'000'000);
    LARGE_INTEGER before{}, after{};
    QueryPerformanceCounter(&before);
    Sleep(20);
    QueryPerformanceCounter(&after);
    const double seconds = double(after.QuadPart - before.QuadPart) / double(frequency.QuadPart);
    EXPECT_GE(seconds, 0.019);
    EXPECT_LT(seconds, 2.0);
}

TEST(Thread, AffinityBindsOnlyTheCallingThreadAndReturnsPreviousMask)
{
    cpu_set_t mainBefore;
    ASSERT_EQ(sched_getaffinity(0, sizeof mainBefore, &mainBefore), 0);
    std::thread([] {
        cpu_set_t original;
        ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
        DWORD_PTR originalMask = 0;
        for (int cpu = 0; cpu < 64; ++cpu)
            if (CPU_ISSET(cpu, &original))
                originalMask |= DWORD_PTR{1} << cpu;

        EXPECT_EQ(SetThreadAffinityMask(GetCurrentThread(), 1), originalMask);
        cpu_set_t bound;
        sched_getaffinity(0, sizeof bound, &bound);
        EXPECT_EQ(CPU_COUNT(&bound), 1);
        EXPECT_TRUE(CPU_ISSET(0, &bound));
        EXPECT_EQ(SetThreadAffinityMask(GetCurrentThread(), originalMask), 1u);

        // A processor this machine lacks.
        if (CPU_COUNT(&original) < 64)
        {
            EXPECT_EQ(SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR{1} << 63), 0u);
            EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        }
        int other = 0;
        EXPECT_EQ(SetThreadAffinityMask(&other, 1), 0u);
    }).join();

    // The test's main thread kept its own mask.
    cpu_set_t mainAfter;
    sched_getaffinity(0, sizeof mainAfter, &mainAfter);
    EXPECT_TRUE(CPU_EQUAL(&mainBefore, &mainAfter));
}

// Another thread of the process, waiting or not yet running, is bound from the thread
// that started it, as the engine places its helpers before waking them; a thread bound to
// one processor runs there and says so.
TEST(Thread, AnotherThreadIsBoundByItsHandleAndRunsWhereItIsBound)
{
    DWORD_PTR processors = 0;
    DWORD_PTR machine = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &processors, &machine));
    std::vector<DWORD> allowed;
    for (DWORD cpu = 0; cpu < 64; ++cpu)
        if (processors & (DWORD_PTR{1} << cpu))
            allowed.push_back(cpu);
    ASSERT_FALSE(allowed.empty());
    const DWORD last = allowed.back();
    const DWORD_PTR ours = SetThreadAffinityMask(GetCurrentThread(), processors);
    ASSERT_NE(ours, 0u);
    SetThreadAffinityMask(GetCurrentThread(), ours);

    std::mutex lock;
    std::condition_variable changed;
    bool bound = false; // guarded by lock
    DWORD ranOn = 0;
    DWORD_PTR boundTo = 0;
    std::thread other([&] {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return bound; });
        ranOn = GetCurrentProcessorNumber();
        boundTo = SetThreadAffinityMask(GetCurrentThread(), ours);
    });
    // Started with the starter's binding, which it answers.
    EXPECT_EQ(orva::platform::SetThreadAffinityMaskOf(other.native_handle(), DWORD_PTR{1} << last), ours);
    {
        std::lock_guard guard(lock);
        bound = true;
    }
    changed.notify_all();
    other.join();
    EXPECT_EQ(ranOn, last);
    EXPECT_EQ(boundTo, DWORD_PTR{1} << last);

    std::thread([&] {
        for (DWORD cpu : allowed)
        {
            ASSERT_NE(SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR{1} << cpu), 0u);
            EXPECT_EQ(GetCurrentProcessorNumber(), cpu);
        }
        EXPECT_EQ(orva::platform::SetThreadAffinityMaskOf(pthread_self(), 0), 0u);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }).join();
}

// Where to wake a thread so that it does not wait for its waker: any processor but the
// waker's; the waker's when it is the only one, all of them when the waker runs outside.
TEST(Thread, OtherProcessorsLeaveOutTheOneGivenUnlessItIsTheOnlyOne)
{
    struct Case
    {
        DWORD_PTR processors;
        DWORD processor;
        DWORD_PTR others;
    };
    const Case cases[] = {
        {0b11, 0, 0b10},   {0b11, 1, 0b01},   {0b1011, 1, 0b1001}, {0b100, 2, 0b100},
        {0b0110, 0, 0b0110}, {DWORD_PTR{1} << 63 | 1, 63, 1}, {0b11, 200, 0b11},
    };
    for (const Case& c : cases)
        EXPECT_EQ(orva::platform::OtherProcessors(c.processors, c.processor), c.others)
            << std::hex << c.processors << " " << std::dec << c.processor;
}

TEST(Thread, ThreadIdsDiffer)
{
    DWORD other = 0;
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, GetCurrentThreadId());
}

TEST(Thread, CriticalSectionIsRecursiveAndExcludesOtherThreads)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i)
        {
            EnterCriticalSection(&section);
            EnterCriticalSection(&section);
            ++counter;
            LeaveCriticalSection(&section);
            LeaveCriticalSection(&section);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 40000);
    DeleteCriticalSection(&section);
}

// The process's processors are those it started with, whatever a thread is bound to
// later (the index build binds its own).
TEST(Thread, ProcessAffinityIsTheStartAffinity)
{
    cpu_set_t started;
    ASSERT_EQ(sched_getaffinity(getpid(), sizeof started, &started), 0);
    DWORD_PTR startedMask = 0;
    for (int cpu = 0; cpu < 64; ++cpu)
        if (CPU_ISSET(cpu, &started))
            startedMask |= DWORD_PTR{1} << cpu;
    std::thread([&] {
        ASSERT_NE(SetThreadAffinityMask(GetCurrentThread(), 1), 0u);
        DWORD_PTR processMask = 0;
        DWORD_PTR systemMask = 0;
        ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask));
        EXPECT_EQ(processMask, startedMask);
        EXPECT_EQ(processMask & systemMask, processMask);
        EXPECT_FALSE(GetProcessAffinityMask(GetCurrentThread(), &processMask, &systemMask));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }).join();
}

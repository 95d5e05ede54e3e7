// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Counter.h"

#include <ctime>

namespace
{
// Supplies the performance counter from the monotonic clock in nanoseconds, so the frequency is a
// fixed billion ticks per second and both calls always return TRUE.
constexpr LONGLONG kNanosecondsPerSecond = 1'000'000'000;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Example: 3 s and 500 ns give 3,000,000,500 ticks.
    count->QuadPart = static_cast<LONGLONG>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    frequency->QuadPart = kNanosecondsPerSecond;
    return TRUE;
}

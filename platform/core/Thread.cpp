// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Thread.h"

#include "platform/LastError.h"

#include <cerrno>
#include <ctime>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace
{
// The value Windows uses for the calling thread's pseudo-handle.
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-2));

// The value Windows uses for the current process's pseudo-handle.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

// Masks hold one bit per processor, so only processors 0 through kMaskBits-1 can be named. MaskOf
// and SetOf drop any higher processor.
constexpr int kMaskBits = 8 * sizeof(DWORD_PTR);

// Processor n sets bit n, so a set of {0, 2} gives 0b101.
DWORD_PTR MaskOf(const cpu_set_t& set)
{
    DWORD_PTR mask = 0;
    for (int cpu = 0; cpu < kMaskBits; ++cpu)
        if (CPU_ISSET(cpu, &set))
            mask |= DWORD_PTR{1} << cpu;
    return mask;
}

// The affinity of the thread that loads the layer: the process's main thread, before it
// runs any of the program's code.
DWORD_PTR StartAffinity()
{
    // The lambda runs once, on the first call. If sched_getaffinity fails, the mask is 0, which
    // GetProcessAffinityMask reads as unknown.
    static const DWORD_PTR mask = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        return sched_getaffinity(0, sizeof set, &set) == 0 ? MaskOf(set) : DWORD_PTR{0};
    }();
    return mask;
}
// Calling StartAffinity during static initialisation caches the loading thread's affinity before
// any later SetThreadAffinityMask can change it.
[[maybe_unused]] const DWORD_PTR g_startAffinity = StartAffinity();

// The set of the processors of `mask`.
cpu_set_t SetOf(DWORD_PTR mask)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < kMaskBits; ++cpu)
        if (mask & (DWORD_PTR{1} << cpu))
            CPU_SET(cpu, &set);
    return set;
}

// The mutex was placement-constructed in the section's raw storage, so launder is needed to reach
// that object through the cast pointer.
std::recursive_mutex* MutexOf(CRITICAL_SECTION* section)
{
    return std::launder(reinterpret_cast<std::recursive_mutex*>(section->storage));
}
static_assert(sizeof(std::recursive_mutex) <= sizeof(CRITICAL_SECTION::storage));
static_assert(alignof(std::recursive_mutex) <= alignof(CRITICAL_SECTION));
} // namespace

HANDLE GetCurrentThread()
{
    return kCurrentThread;
}

// Only the calling thread's pseudo-handle is accepted. Any other handle fails with
// ERROR_INVALID_HANDLE and returns 0, as every failure does.
DWORD_PTR SetThreadAffinityMask(HANDLE thread, DWORD_PTR mask)
{
    if (thread != kCurrentThread)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return orva::platform::SetThreadAffinityMaskOf(pthread_self(), mask);
}

DWORD_PTR orva::platform::SetThreadAffinityMaskOf(std::thread::native_handle_type thread,
                                                  DWORD_PTR mask)
{
    // The old set is read first because it is the return value; if the read fails, the
    // errno-derived error is reported and the affinity is left unchanged.
    cpu_set_t previous;
    CPU_ZERO(&previous);
    if (const int error = pthread_getaffinity_np(thread, sizeof previous, &previous); error != 0)
    {
        SetLastError(ErrorFromErrno(error));
        return 0;
    }
    const cpu_set_t wanted = SetOf(mask);
    // A zero mask, or a set the kernel refuses, fails with ERROR_INVALID_PARAMETER. Either way the
    // thread keeps its old affinity.
    if (mask == 0 || pthread_setaffinity_np(thread, sizeof wanted, &wanted) != 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return MaskOf(previous);
}

// Every processor but `processor` is kept, so 0b1011 with processor 1 gives 0b1001. If none would
// remain (0b0010 with 1), the whole set comes back. A processor at or past kMaskBits removes
// nothing.
DWORD_PTR orva::platform::OtherProcessors(DWORD_PTR processors, DWORD processor)
{
    const DWORD_PTR own = processor < kMaskBits ? DWORD_PTR{1} << processor : 0;
    const DWORD_PTR others = processors & ~own;
    return others != 0 ? others : processors;
}

HANDLE GetCurrentProcess()
{
    return kCurrentProcess;
}

BOOL GetProcessAffinityMask(HANDLE process, DWORD_PTR* processMask, DWORD_PTR* systemMask)
{
    if (process != kCurrentProcess || processMask == nullptr || systemMask == nullptr)
    {
        SetLastError(process != kCurrentProcess ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The configured count is clamped to 1..kMaskBits, so 6 gives 0b111111. A full width needs all
    // ones, because shifting by the width is undefined.
    const long configured = sysconf(_SC_NPROCESSORS_CONF);
    const int processors = configured < 1 ? 1 : configured >= kMaskBits ? kMaskBits : static_cast<int>(configured);
    *systemMask = processors == kMaskBits ? ~DWORD_PTR{0} : (DWORD_PTR{1} << processors) - 1;
    // Without a readable start affinity, every processor of the machine.
    *processMask = StartAffinity() != 0 ? StartAffinity() : *systemMask;
    return TRUE;
}

DWORD GetCurrentThreadId()
{
    return static_cast<DWORD>(gettid());
}

DWORD GetCurrentProcessorNumber()
{
    const int processor = sched_getcpu();
    // A failed sched_getcpu returns -1, which is reported as processor 0.
    return processor > 0 ? static_cast<DWORD>(processor) : 0;
}

void Sleep(DWORD milliseconds)
{
    timespec remaining{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1'000'000};
    // When a signal interrupts the sleep, it resumes with the time nanosleep left in `remaining`;
    // any other error ends it early. For example, 1500 ms becomes 1 s plus 500,000,000 ns.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR)
    {
    }
}

// This must come before any other call on the section. After DeleteCriticalSection ends the
// mutex's life, the section needs initialising again before it is reused.
void InitializeCriticalSection(CRITICAL_SECTION* section)
{
    new (section->storage) std::recursive_mutex;
}

void DeleteCriticalSection(CRITICAL_SECTION* section)
{
    MutexOf(section)->~recursive_mutex();
}

// The mutex is recursive, so one thread may enter again but must leave as often as it entered.
void EnterCriticalSection(CRITICAL_SECTION* section)
{
    MutexOf(section)->lock();
}

void LeaveCriticalSection(CRITICAL_SECTION* section)
{
    MutexOf(section)->unlock();
}

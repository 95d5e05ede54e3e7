// SPDX-License-Identifier: GPL-3.0-or-later
// Threads, affinity and critical sections.
#pragma once

#include "platform/WinTypes.h"

#include <thread>

// Pseudo-handles meaning "the calling thread" and "this process", as on Windows.
HANDLE GetCurrentThread();
HANDLE GetCurrentProcess();
// The processors the process may use (bit i = processor i, up to 63): the affinity it
// was started with (as `taskset` gives it), which threads bound later, as the index
// build binds its own, do not narrow; and the processors of the machine. Only this
// process's pseudo-handle is accepted (ERROR_INVALID_HANDLE otherwise).
BOOL GetProcessAffinityMask(HANDLE process, DWORD_PTR* processMask, DWORD_PTR* systemMask);
// Binds the thread to the processors of `mask` (bit i = processor i). Returns the
// previous mask, or 0 on failure (ERROR_INVALID_PARAMETER for a mask with no
// processor of this machine). Only the calling thread's pseudo-handle is accepted.
DWORD_PTR SetThreadAffinityMask(HANDLE thread, DWORD_PTR mask);
DWORD GetCurrentThreadId();
// The processor the calling thread runs on now; it may run on another the moment after.
DWORD GetCurrentProcessorNumber();
void Sleep(DWORD milliseconds);

// A recursive lock, as Windows critical sections are.
struct CRITICAL_SECTION
{
    alignas(std::max_align_t) unsigned char storage[64];
};

void InitializeCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);

namespace orva::platform
{
// Binds a thread this process started (the native handle of its std::thread; the thread
// must not have ended, detached or not) as SetThreadAffinityMask binds the calling one;
// it may be waiting or not yet running. Returns the previous mask, or 0 on failure:
// ERROR_INVALID_PARAMETER for a mask with no processor of this machine.
DWORD_PTR SetThreadAffinityMaskOf(std::thread::native_handle_type thread, DWORD_PTR mask);

// The processors of `processors` other than `processor`; all of them when it is the only
// one, or not one of them. Where to start or wake a thread that should not wait for the
// one that starts or wakes it: a thread woken on its waker's processor waits there until
// the waker gives the processor up or the system moves it, up to a clock tick later. On
// a virtual machine of two processors a woken thread left free started 2-4 ms late, one
// kept off its waker's processor 0.1 ms late.
DWORD_PTR OtherProcessors(DWORD_PTR processors, DWORD processor);
} // namespace orva::platform

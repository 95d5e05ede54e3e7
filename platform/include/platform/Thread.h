// SPDX-License-Identifier: GPL-3.0-or-later
// Threads, affinity and critical sections.
#pragma once

#include "platform/WinTypes.h"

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

// SPDX-License-Identifier: GPL-3.0-or-later
// The process heap. It is the C allocator underneath, large blocks mappings of their own
// in huge pages (Heap.cpp); HEAP_ZERO_MEMORY zeroes a new block, and on HeapReAlloc it
// zeroes the bytes added beyond the old size.
//
// Only the handle GetProcessHeap returns is accepted (anything else: ERROR_INVALID_HANDLE).
// HeapSize answers the size last asked for. HEAP_REALLOC_IN_PLACE_ONLY can only shrink.
// All functions may be called from any thread.
//
// Failure: HeapAlloc and HeapReAlloc return null (HeapReAlloc then leaves the old
// block as it was) and set ERROR_NOT_ENOUGH_MEMORY; with HEAP_GENERATE_EXCEPTIONS they
// throw CMemoryException instead.
#pragma once

#include "platform/WinTypes.h"

#define HEAP_NO_SERIALIZE 0x00000001u
#define HEAP_GENERATE_EXCEPTIONS 0x00000004u
#define HEAP_ZERO_MEMORY 0x00000008u
#define HEAP_REALLOC_IN_PLACE_ONLY 0x00000010u

HANDLE GetProcessHeap();
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID memory, SIZE_T bytes);
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID memory);
SIZE_T HeapSize(HANDLE heap, DWORD flags, LPCVOID memory);
// Gives the free memory of the heap back to the system, so that blocks freed in the
// middle of the heap leave the resident set (the C allocator keeps small freed blocks
// for reuse otherwise). Returns 0, or (SIZE_T)-1 with ERROR_INVALID_HANDLE for another
// handle; nothing that was allocated moves.
SIZE_T HeapCompact(HANDLE heap, DWORD flags);

namespace orva::platform
{
// A refusal hook: asked before each HeapAlloc and HeapReAlloc that would reach the C
// allocator (not HeapFree, not an in-place shrink); true refuses that allocation as if
// memory had run out. It lets the refusal paths of the callers be tested; the shipped
// programs install none, and without one an allocation costs one atomic load more.
// The hook is called on any thread, with no lock of the heap's held: it guards its own
// state. Null removes it.
using HeapRefusal = bool (*)();
void SetHeapRefusal(HeapRefusal refuses);
} // namespace orva::platform

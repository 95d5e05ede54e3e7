// SPDX-License-Identifier: GPL-3.0-or-later
// The process heap on the C allocator.
//
// Every block carries a small header in front of the caller's bytes that holds the size
// the caller asked for: HEAP_ZERO_MEMORY on HeapReAlloc must zero exactly the bytes added
// beyond the old size, and HeapSize must answer the requested size, while
// malloc_usable_size only gives an upper bound. The header is 16 bytes, so the caller's
// bytes keep the alignment malloc gives (alignof(std::max_align_t)).
#include "platform/Heap.h"

#include "platform/Exceptions.h"
#include "platform/LastError.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include <malloc.h>

namespace
{
struct alignas(std::max_align_t) BlockHeader
{
    SIZE_T requested;
};
static_assert(sizeof(BlockHeader) == alignof(std::max_align_t));

// Any non-null value serves as the handle; the address of a private object cannot be
// mistaken for anything else.
char g_processHeapTag;

// The refusal hook (Heap.h): null in the shipped programs, where every allocation pays
// this one load for it.
std::atomic<orva::platform::HeapRefusal> g_refusal{nullptr};

bool HookRefuses()
{
    const orva::platform::HeapRefusal refuses = g_refusal.load(std::memory_order_acquire);
    return refuses != nullptr && refuses();
}

BlockHeader* HeaderOf(LPCVOID memory)
{
    return const_cast<BlockHeader*>(static_cast<const BlockHeader*>(memory) - 1);
}

bool IsProcessHeap(HANDLE heap)
{
    return heap == static_cast<HANDLE>(&g_processHeapTag);
}

LPVOID Refuse(DWORD flags, DWORD error)
{
    SetLastError(error);
    if (flags & HEAP_GENERATE_EXCEPTIONS)
        throw CMemoryException();
    return nullptr;
}

bool TooLarge(SIZE_T bytes)
{
    return bytes > SIZE_MAX / 2 - sizeof(BlockHeader);
}
} // namespace

HANDLE GetProcessHeap()
{
    return static_cast<HANDLE>(&g_processHeapTag);
}

LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes)
{
    if (!IsProcessHeap(heap))
        return Refuse(flags, ERROR_INVALID_HANDLE);
    if (TooLarge(bytes) || HookRefuses())
        return Refuse(flags, ERROR_NOT_ENOUGH_MEMORY);
    const SIZE_T total = sizeof(BlockHeader) + bytes;
    void* block = (flags & HEAP_ZERO_MEMORY) ? std::calloc(1, total) : std::malloc(total);
    if (!block)
        return Refuse(flags, ERROR_NOT_ENOUGH_MEMORY);
    auto* header = static_cast<BlockHeader*>(block);
    header->requested = bytes;
    return header + 1;
}

LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID memory, SIZE_T bytes)
{
    if (!IsProcessHeap(heap) || !memory)
        return Refuse(flags, memory ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    BlockHeader* header = HeaderOf(memory);
    const SIZE_T oldBytes = header->requested;
    if (flags & HEAP_REALLOC_IN_PLACE_ONLY)
    {
        // Shrinking keeps the block where it is; growing in place is not promised by the
        // C allocator, so it is refused.
        if (bytes > oldBytes)
            return Refuse(flags, ERROR_NOT_ENOUGH_MEMORY);
        header->requested = bytes;
        return memory;
    }
    if (TooLarge(bytes) || HookRefuses())
        return Refuse(flags, ERROR_NOT_ENOUGH_MEMORY);
    auto* moved = static_cast<BlockHeader*>(std::realloc(header, sizeof(BlockHeader) + bytes));
    if (!moved)
        return Refuse(flags, ERROR_NOT_ENOUGH_MEMORY);
    moved->requested = bytes;
    if ((flags & HEAP_ZERO_MEMORY) && bytes > oldBytes)
        std::memset(reinterpret_cast<BYTE*>(moved + 1) + oldBytes, 0, bytes - oldBytes);
    return moved + 1;
}

BOOL HeapFree(HANDLE heap, DWORD /*flags*/, LPVOID memory)
{
    if (!IsProcessHeap(heap))
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (memory)
        std::free(HeaderOf(memory));
    return TRUE;
}

SIZE_T HeapSize(HANDLE heap, DWORD /*flags*/, LPCVOID memory)
{
    if (!IsProcessHeap(heap) || !memory)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return static_cast<SIZE_T>(-1);
    }
    return HeaderOf(memory)->requested;
}

SIZE_T HeapCompact(HANDLE heap, DWORD /*flags*/)
{
    if (!IsProcessHeap(heap))
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<SIZE_T>(-1);
    }
    // Also hands back whole free pages inside the heap and in every thread's arena, not
    // only the free top of the main heap.
    ::malloc_trim(0);
    return 0;
}

void orva::platform::SetHeapRefusal(HeapRefusal refuses)
{
    g_refusal.store(refuses, std::memory_order_release);
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The process heap on the C allocator.
//
// Every block carries a small header in front of the caller's bytes that holds the size
// the caller asked for: HEAP_ZERO_MEMORY on HeapReAlloc must zero exactly the bytes added
// beyond the old size, and HeapSize must answer the requested size, while
// malloc_usable_size only gives an upper bound. The header is 16 bytes, so the caller's
// bytes keep the alignment malloc gives (alignof(std::max_align_t)).
//
// Large blocks (the index tables, a query's worst-case result lists, the sort buffers)
// are mappings of their own, aligned to and sized in huge pages and advised to use them;
// medium ones (the name pool's 64 KiB blocks) are slots of chunks mapped so
// (HeapSlabs.h).
// Small pages cost a fault each on first touch, and each query maps its result lists
// anew: at ten million entries that was tens of thousands of faults, hundreds of
// milliseconds, per keystroke. A mapped block grows and shrinks in place where the
// address space allows (mremap), and one cut below the large size goes back to malloc
// (or to a slot). Under the sanitizers every block stays with malloc, where they watch it.
#include "platform/Heap.h"

#include "HeapSlabs.h"

#include "platform/Exceptions.h"
#include "platform/LastError.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <malloc.h>
#include <sys/mman.h>

namespace
{
struct alignas(std::max_align_t) BlockHeader
{
    SIZE_T requested;
    // The length of the block's own mapping; kInSlot for a block in a slot of the huge
    // page chunks (HeapSlabs.h); 0 for a block of malloc's.
    SIZE_T mapped;
};
static_assert(sizeof(BlockHeader) == alignof(std::max_align_t));
constexpr SIZE_T kInSlot = 1;

constexpr SIZE_T kHugePage = SIZE_T{2} << 20;
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ORVA_HEAP_ONLY_MALLOC 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVA_HEAP_ONLY_MALLOC 1
#endif
#ifdef ORVA_HEAP_ONLY_MALLOC
constexpr SIZE_T kMappedFrom = SIZE_MAX;
constexpr bool kSlots = false;
#else
constexpr SIZE_T kMappedFrom = kHugePage;
constexpr bool kSlots = true;
#endif

// Where a block of `bytes` lives: a mapping of its own, a slot, or malloc's heap.
enum class Home
{
    Malloc,
    Slot,
    Mapped
};

Home HomeFor(SIZE_T bytes)
{
    if (bytes >= kMappedFrom)
        return Home::Mapped;
    return kSlots && orva::platform::heapslabs::ForSlot(sizeof(BlockHeader) + bytes) ? Home::Slot : Home::Malloc;
}

Home HomeOf(const BlockHeader* header)
{
    return header->mapped == 0 ? Home::Malloc : header->mapped == kInSlot ? Home::Slot : Home::Mapped;
}

SIZE_T MappingLength(SIZE_T bytes)
{
    return (sizeof(BlockHeader) + bytes + kHugePage - 1) & ~(kHugePage - 1);
}

// A zeroed mapping of `length` bytes (a multiple of kHugePage) starting on a huge page.
BlockHeader* MapBlock(SIZE_T length)
{
    return static_cast<BlockHeader*>(orva::platform::heapslabs::MapHugePages(length, kHugePage));
}

// Gives the block the mapping length for `bytes`, keeping its contents and, where it
// can, its place. Null when the address space refuses; the block is then as it was.
BlockHeader* RemapBlock(BlockHeader* header, SIZE_T bytes)
{
    const SIZE_T length = MappingLength(bytes);
    if (length < header->mapped)
    {
        ::munmap(reinterpret_cast<BYTE*>(header) + length, header->mapped - length);
        header->mapped = length;
        return header;
    }
    if (length == header->mapped)
        return header;
    void* moved = ::mremap(header, header->mapped, length, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED)
        return nullptr;
    ::madvise(moved, length, MADV_HUGEPAGE);
    auto* grown = static_cast<BlockHeader*>(moved);
    grown->mapped = length;
    return grown;
}

// A new block of `bytes`, mapped or from malloc by its size; its header is filled in.
BlockHeader* NewBlock(SIZE_T bytes, bool zeroed)
{
    BlockHeader* header = nullptr;
    const Home home = HomeFor(bytes);
    if (home == Home::Mapped)
    {
        // A fresh mapping reads as zeros.
        const SIZE_T length = MappingLength(bytes);
        header = MapBlock(length);
        if (header)
            header->mapped = length;
    }
    else if (home == Home::Slot && (header = static_cast<BlockHeader*>(orva::platform::heapslabs::TakeSlot())))
    {
        header->mapped = kInSlot;
        if (zeroed)
            std::memset(header + 1, 0, bytes);
    }
    else
    {
        const SIZE_T total = sizeof(BlockHeader) + bytes;
        header = static_cast<BlockHeader*>(zeroed ? std::calloc(1, total) : std::malloc(total));
        if (header)
            header->mapped = 0;
    }
    if (header)
        header->requested = bytes;
    return header;
}

void FreeBlock(BlockHeader* header)
{
    switch (HomeOf(header))
    {
    case Home::Mapped:
        ::munmap(header, header->mapped);
        break;
    case Home::Slot:
        orva::platform::heapslabs::GiveSlot(header);
        break;
    case Home::Malloc:
        std::free(header);
        break;
    }
}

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
    BlockHeader* header = NewBlock(bytes, (flags & HEAP_ZERO_MEMORY) != 0);
    if (!header)
        return Refuse(flags, ERROR_NOT_ENOUGH_MEMORY);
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
    BlockHeader* moved = nullptr;
    const Home home = HomeOf(header);
    if (home == Home::Slot && HomeFor(bytes) == Home::Slot)
        moved = header;
    else if (home != Home::Slot && home == HomeFor(bytes))
    {
        moved = home == Home::Mapped ? RemapBlock(header, bytes)
                                     : static_cast<BlockHeader*>(std::realloc(header, sizeof(BlockHeader) + bytes));
    }
    else if ((moved = NewBlock(bytes, false)) != nullptr)
    {
        // Into another home: a mapping of its own, a slot, or malloc's heap.
        std::memcpy(moved + 1, header + 1, std::min(oldBytes, bytes));
        FreeBlock(header);
    }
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
        FreeBlock(HeaderOf(memory));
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
    // only the free top of the main heap, and those of freed slots.
    ::malloc_trim(0);
    orva::platform::heapslabs::ReleaseFreeSlots();
    return 0;
}

void orva::platform::SetHeapRefusal(HeapRefusal refuses)
{
    g_refusal.store(refuses, std::memory_order_release);
}

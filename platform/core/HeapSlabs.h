// SPDX-License-Identifier: GPL-3.0-or-later
// HeapSlabs: the process heap's medium blocks (over 32 KiB up to 64 KiB, header
// included: the name pool's 64 KiB blocks) carved out of chunks mapped in huge pages.
//
// The pool takes its records' memory a 64 KiB block at a time, about a thousand blocks
// per million entries, twice per build (the enumeration's blocks, then the blocks the
// records are laid out in). From the C allocator those are small pages, and on this
// machine the first touch of each costs a fault of several microseconds: a quarter of
// a build. Here a chunk of kChunkBytes is one mapping, aligned to its size and advised
// to use huge pages, and holds kSlotsPerChunk slots of kSlotBytes one after another.
//
// TakeSlot carves the next slot of the newest chunk, or reuses a freed one, or maps a
// new chunk. GiveSlot frees a slot; a chunk whose slots are all free is unmapped at
// once. The freed slots of chunks still in use keep their memory until ReleaseFreeSlots
// (the heap's compaction) hands their whole pages back to the system. Thread-safe.
//
// Example: 1,000 blocks taken fill one chunk (511 slots) and part of a second; freeing
// the first 511 unmaps the first chunk.
#pragma once

#include <cstddef>

namespace orva::platform::heapslabs
{
inline constexpr std::size_t kSlotBytes = (std::size_t{64} << 10) + 16;
inline constexpr std::size_t kChunkBytes = std::size_t{32} << 20;
inline constexpr std::size_t kSlotsPerChunk = kChunkBytes / kSlotBytes;

// Whether a block of `bytes` (its header included) is taken from a slot.
inline bool ForSlot(std::size_t bytes)
{
    return bytes > kSlotBytes / 2 && bytes <= kSlotBytes;
}

// A zeroed private mapping of `length` bytes aligned to `alignment` (a power of two, a
// multiple of the page size), advised to use huge pages; null when the address space
// refuses. The heap's large blocks are such mappings too.
void* MapHugePages(std::size_t length, std::size_t alignment);

// A slot of kSlotBytes, its contents undefined; null when no chunk can be mapped.
void* TakeSlot();
// Gives back a slot TakeSlot gave.
void GiveSlot(void* slot);
// Hands the whole pages of freed slots back to the system.
void ReleaseFreeSlots();
} // namespace orva::platform::heapslabs

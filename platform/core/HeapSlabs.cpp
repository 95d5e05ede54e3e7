// SPDX-License-Identifier: GPL-3.0-or-later
// Medium heap blocks in huge-page chunks; see HeapSlabs.h.
#include "HeapSlabs.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace orva::platform::heapslabs
{
namespace
{
struct Chunk
{
    std::size_t carved = 0; // slots handed out at least once
    std::size_t live = 0;   // slots handed out and not given back
    std::vector<std::uint32_t> freed;
    std::vector<std::uint32_t> released; // freed, and their pages handed back
};

std::mutex g_lock;
// By base address. Guarded by g_lock.
std::unordered_map<std::uintptr_t, Chunk> g_chunks;
std::uintptr_t g_newest = 0;

std::uintptr_t ChunkOf(const void* slot)
{
    return reinterpret_cast<std::uintptr_t>(slot) & ~std::uintptr_t{kChunkBytes - 1};
}

void* SlotAt(std::uintptr_t base, std::uint32_t index)
{
    return reinterpret_cast<void*>(base + index * kSlotBytes);
}

// The whole pages of [begin, end).
void ReleasePages(std::uintptr_t begin, std::uintptr_t end)
{
    static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    begin = (begin + page - 1) & ~(page - 1);
    end &= ~(page - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}
} // namespace

void* MapHugePages(std::size_t length, std::size_t alignment)
{
    const std::size_t reserved = length + alignment;
    void* raw = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + alignment - 1) & ~std::uintptr_t{alignment - 1};
    if (aligned > start)
        ::munmap(raw, aligned - start);
    if (const std::uintptr_t end = start + reserved; end > aligned + length)
        ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    // Advice only: without transparent huge pages the mapping is made of small pages.
    ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void* TakeSlot()
{
    std::lock_guard lock(g_lock);
    // A freed slot first: its pages are still there (or come back as zeros when touched).
    for (auto& [base, chunk] : g_chunks)
    {
        std::vector<std::uint32_t>& from = !chunk.freed.empty() ? chunk.freed : chunk.released;
        if (from.empty())
            continue;
        const std::uint32_t index = from.back();
        from.pop_back();
        ++chunk.live;
        return SlotAt(base, index);
    }
    auto newest = g_chunks.find(g_newest);
    if (newest == g_chunks.end() || newest->second.carved == kSlotsPerChunk)
    {
        const auto base = reinterpret_cast<std::uintptr_t>(MapHugePages(kChunkBytes, kChunkBytes));
        if (base == 0)
            return nullptr;
        try
        {
            newest = g_chunks.emplace(base, Chunk{}).first;
        }
        catch (const std::bad_alloc&)
        {
            ::munmap(reinterpret_cast<void*>(base), kChunkBytes);
            return nullptr;
        }
        g_newest = base;
    }
    Chunk& chunk = newest->second;
    ++chunk.live;
    return SlotAt(newest->first, static_cast<std::uint32_t>(chunk.carved++));
}

void GiveSlot(void* slot)
{
    std::lock_guard lock(g_lock);
    const std::uintptr_t base = ChunkOf(slot);
    const auto found = g_chunks.find(base);
    if (found == g_chunks.end())
        return;
    Chunk& chunk = found->second;
    if (--chunk.live == 0)
    {
        ::munmap(reinterpret_cast<void*>(base), kChunkBytes);
        g_chunks.erase(found);
        if (g_newest == base)
            g_newest = 0;
        return;
    }
    const auto index = static_cast<std::uint32_t>((reinterpret_cast<std::uintptr_t>(slot) - base) / kSlotBytes);
    try
    {
        chunk.freed.push_back(index);
    }
    catch (const std::bad_alloc&)
    {
        // The slot is lost to this chunk until the chunk goes.
    }
}

void ReleaseFreeSlots()
{
    std::lock_guard lock(g_lock);
    for (auto& [base, chunk] : g_chunks)
    {
        // Runs of neighbouring freed slots, each at once: the slots do not start on
        // pages, and a page across two freed slots goes back only with both.
        std::sort(chunk.freed.begin(), chunk.freed.end());
        for (std::size_t run = 0, next = 0; run < chunk.freed.size(); run = next)
        {
            for (next = run + 1; next < chunk.freed.size() && chunk.freed[next] == chunk.freed[next - 1] + 1;)
                ++next;
            ReleasePages(base + chunk.freed[run] * kSlotBytes, base + chunk.freed[next - 1] * kSlotBytes + kSlotBytes);
        }
        // A huge page is resident whole once touched: past the slots carved, too.
        ReleasePages(base + chunk.carved * kSlotBytes, base + kChunkBytes);
        try
        {
            chunk.released.insert(chunk.released.end(), chunk.freed.begin(), chunk.freed.end());
        }
        catch (const std::bad_alloc&)
        {
        }
        chunk.freed.clear();
    }
}
} // namespace orva::platform::heapslabs

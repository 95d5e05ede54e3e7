// SPDX-License-Identifier: GPL-3.0-or-later
// OrderedChunks: what the chunks of a range yield, found on several threads and written
// one after another in chunk order, with no pass over the results afterwards.
//
// CollectInOrder hands the chunks out as ForEachChunk does (WorkerThreads.h). A worker
// scans its chunk into a buffer of its own (room for one chunk), then places the results
// in `out` right after those of the chunks before. Where that is becomes known when the
// chunk before is placed; until then the results wait ("parked") in one of the worker's
// few parking buffers, or, when all of those hold results still waiting, in the chunk's
// own stretch of `out` ([begin, end), which no earlier chunk's results reach); whoever
// places the chunk before moves them down, frees the buffer, and goes on with the next.
// So no worker ever waits for another, and a worker held back (another program busy on
// its processor) holds back nobody's scanning, only the placing of the chunks after its
// own. The parking buffers keep `out` untouched past its results in the common case: a
// result list is allocated for every entry of its table, and each page written is a
// page the system must find and clear (2 MiB of it for a huge page).
//
// Each chunk has a slot saying either where its results start (placed) or how many
// wait parked; the two sides of a chunk meet by exchanging the slot, and the second to
// arrive does the placing. A chunk's results are moved before the next chunk learns its
// start, so a later chunk never writes over results that still wait to move: results
// only move down, and a chunk's results end before the next chunk's stretch begins.
//
// Example, chunks of 4 entries, 2 workers: chunk 0 yields {a}, chunk 1 {b, c}, chunk 2
// {d}. Worker 1 finishes chunk 1 first: its start is not known, so b, c wait in its first
// parking buffer and chunk 1's slot says "2 parked". Worker 0 finishes chunk 0: its start
// is 0, so a goes to out[0]; it gives chunk 1 the start 1, finds it parked, moves b, c to
// out[1..3), frees the buffer, and gives chunk 2 the start 3. Whoever finishes chunk 2
// then finds its start and writes d to out[3]: out is {a, b, c, d}.
#pragma once

#include "WorkerThreads.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

namespace orva::engine
{
// The parking buffers of each worker: one a little ahead of the others is the common case.
constexpr unsigned kParkingBuffers = 2;

// Calls scan(worker, begin, end, into) for the chunks [k * chunk, min((k + 1) * chunk,
// count)) of [0, count) on the workers of ForEachChunk; `into` has room for `chunk`
// items, and scan returns how many it wrote. Their results end up in `out` (room for
// `count` items) in chunk order, and `total` is their number. False when the memory for
// the workers' buffers could not be had: then nothing was scanned.
template <typename Item, typename Scan>
bool CollectInOrder(DWORD count, DWORD chunk, const Scan& scan, Item* out, DWORD& total)
{
    static_assert(std::is_trivially_copyable_v<Item>);
    constexpr std::uint64_t kPlaced = std::uint64_t{1} << 32; // else parked, or nothing yet
    constexpr std::uint64_t kParked = std::uint64_t{1} << 33;
    constexpr std::uint64_t kCount = 0xFFFFFFFFu;
    const DWORD chunks = count / chunk + (count % chunk != 0 ? 1 : 0);
    const std::size_t workers = WorkerCount();
    // Per worker: the buffer it scans into, then its parking buffers.
    std::unique_ptr<Item[]> buffers(new (std::nothrow) Item[workers * (1 + kParkingBuffers) * chunk]);
    // Per parking buffer: whether results wait in it.
    std::unique_ptr<std::atomic<bool>[]> held(new (std::nothrow) std::atomic<bool>[workers * kParkingBuffers]);
    std::unique_ptr<std::atomic<std::uint64_t>[]> slots(new (std::nothrow) std::atomic<std::uint64_t>[chunks + 1]);
    // Per chunk, where its parked results wait and the parking buffer's flag (null in
    // `out`); written before the slot says "parked", read after.
    std::unique_ptr<const Item*[]> parkedAt(new (std::nothrow) const Item*[chunks]);
    std::unique_ptr<std::atomic<bool>*[]> parkedIn(new (std::nothrow) std::atomic<bool>*[chunks]);
    if (buffers == nullptr || held == nullptr || slots == nullptr || parkedAt == nullptr || parkedIn == nullptr)
        return false;
    for (DWORD k = 0; k <= chunks; ++k)
        slots[k].store(k == 0 ? kPlaced : 0, std::memory_order_relaxed);
    for (std::size_t b = 0; b < workers * kParkingBuffers; ++b)
        held[b].store(false, std::memory_order_relaxed);

    // Moves chunk k's `found` results from `from` (a parking buffer whose flag is
    // `parking`, or null) to `start`, then tells the chunks after it where theirs start,
    // placing each one found parked.
    const auto place = [&](DWORD k, DWORD start, const Item* from, DWORD found, std::atomic<bool>* parking) {
        for (;;)
        {
            std::memmove(out + start, from, std::size_t{found} * sizeof(Item));
            if (parking != nullptr)
                parking->store(false, std::memory_order_release); // its worker may fill it again
            start += found;
            if (++k == chunks)
            {
                slots[chunks].store(kPlaced | start, std::memory_order_release);
                return;
            }
            const std::uint64_t next = slots[k].exchange(kPlaced | start, std::memory_order_acq_rel);
            if ((next & kParked) == 0)
                return; // chunk k is still being scanned: its worker places it
            from = parkedAt[k];
            parking = parkedIn[k];
            found = static_cast<DWORD>(next & kCount);
        }
    };
    ForEachChunk(count, chunk, [&](unsigned worker, DWORD begin, DWORD end) {
        Item* const own = buffers.get() + std::size_t{worker} * (1 + kParkingBuffers) * chunk;
        const DWORD found = scan(worker, begin, end, own);
        const DWORD k = begin / chunk;
        std::uint64_t slot = slots[k].load(std::memory_order_acquire);
        if ((slot & kPlaced) != 0)
            return place(k, static_cast<DWORD>(slot & kCount), own, found, nullptr);
        Item* park = out + begin;
        std::atomic<bool>* parking = nullptr;
        for (unsigned b = 0; b < kParkingBuffers && found != 0; ++b)
        {
            std::atomic<bool>& flag = held[std::size_t{worker} * kParkingBuffers + b];
            if (!flag.load(std::memory_order_acquire))
            {
                park = own + std::size_t{1 + b} * chunk;
                parking = &flag;
                parking->store(true, std::memory_order_relaxed);
                break;
            }
        }
        std::memcpy(park, own, std::size_t{found} * sizeof(Item));
        parkedAt[k] = park;
        parkedIn[k] = parking;
        slot = slots[k].exchange(kParked | found, std::memory_order_acq_rel);
        if ((slot & kPlaced) != 0) // the start came while the results were parked
            place(k, static_cast<DWORD>(slot & kCount), park, found, parking);
    });
    total = static_cast<DWORD>(slots[chunks].load(std::memory_order_acquire) & kCount);
    return true;
}
} // namespace orva::engine

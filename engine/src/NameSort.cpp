// SPDX-License-Identifier: GPL-3.0-or-later
// The name sort of the index build.
//
// The records lie scattered through the name pool, so a comparison sort that reads two
// records per comparison spends its time waiting for memory. This sort reads each
// record once to copy out a key, the first 16 name bytes folded (A-Z as a-z) and packed
// big-endian into two 64-bit words, zero past the end of the name, and then works on
// the array of keys:
//
//   1. Split the entries by the key byte at depth 0 into 256 buckets, keeping their
//      order inside each bucket (counting, then scattering into a second array).
//   2. Sort each bucket the same way by the byte at the next depth, swapping the roles
//      of the two arrays. A bucket that all falls into one bucket again is not copied;
//      the depth just moves on. At depth 16, 32, ... a bucket reloads its keys from the
//      next 16 name bytes.
//   3. A bucket below kInsertionLimit entries is finished by insertion sort on the keys
//      (and name lengths); entries whose keys tie while their names go on are then
//      sorted among themselves by the next 16 name bytes, and so on.
//   4. Byte 0 stands both for "the name has ended" and for a zero byte in the name. In
//      the bucket of byte 0 at depth d, the names that have ended come first (all of
//      them d bytes long, as no shorter name gets this far); the names with a zero
//      byte at d follow, sorted from depth d + 1.
// Every finished bucket writes its record addresses straight into the table. Each step
// keeps the order of equal entries, so names that compare equal stay in table order.
//
// Example, as a large table would go: "b", "Ab", "a", "abc" at depth 0 split into the
// buckets 'a' ("Ab", "a", "abc") and 'b' ("b"); at depth 1 the 'a' bucket splits into
// byte 0 ("a", ended) and 'b' ("Ab", "abc"); at depth 2 "Ab" has ended and "abc" has
// 'c': a, Ab, abc, b.
//
// Large tables use a thread per processor (WorkerThreads.h): each copies out the keys of
// its part and counts their first bytes, each scatters its part, then all take buckets
// from a shared counter, largest first, until none is left.
#include "NameSort.h"

#include "IndexRecords.h"
#include "WorkerThreads.h"
#include "platform/Heap.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

namespace orva::engine
{
namespace
{
constexpr DWORD kKeyBytes = 16;
// Below this many entries a bucket is finished by insertion sort.
constexpr DWORD kInsertionLimit = 64;
// Below this many entries a second thread costs more than it saves.
constexpr DWORD kParallelThreshold = 1 << 15;

// 24 bytes, so that the two arrays the sort works in take 48 bytes per entry, less than
// the records and tables the build holds: the record's address and its name length share
// one word. User-space addresses fit in 48 bits on the 64-bit targets Linux runs on;
// SortByName checks every record's before it packs it.
struct Item
{
    ULONGLONG high;  // key bytes 0 to 7 of the current 16, big-endian
    ULONGLONG low;   // key bytes 8 to 15
    ULONGLONG place; // the record's address in bits 0 to 47, its name length above

    static constexpr unsigned kLengthShift = 48;
    static constexpr ULONGLONG kAddressMask = (ULONGLONG{1} << kLengthShift) - 1;

    BYTE* Record() const { return reinterpret_cast<BYTE*>(static_cast<std::uintptr_t>(place & kAddressMask)); }
    // The name length, known once the keys have been loaded, so that ties and ends
    // need not read the record.
    DWORD Length() const { return static_cast<DWORD>(place >> kLengthShift); }
    void SetLength(WORD length) { place = (place & kAddressMask) | (ULONGLONG{length} << kLengthShift); }
};
static_assert(sizeof(Item) == 24);

using Counts = DWORD[256];

// Eight name bytes with A-Z turned into a-z, all at once: a byte is an upper-case
// letter when its low seven bits lie in 'A'..'Z' and its top bit is clear.
ULONGLONG FoldWord(ULONGLONG bytes)
{
    constexpr ULONGLONG kOnes = 0x0101010101010101ull;
    constexpr ULONGLONG kTops = 0x8080808080808080ull;
    const ULONGLONG low7 = bytes & ~kTops;
    const ULONGLONG atLeastA = (low7 + (0x80 - 'A') * kOnes) & kTops;
    const ULONGLONG aboveZ = (low7 + (0x80 - 'Z' - 1) * kOnes) & kTops;
    const ULONGLONG upper = atLeastA & ~aboveZ & ~bytes & kTops;
    return bytes | (upper >> 2); // 0x80 >> 2 is the case bit 0x20
}

class Sorter
{
public:
    Sorter(BYTE** table, DWORD parentOffset) : m_table(table), m_parentOffset(parentOffset) {}

    // Keys from name bytes [from, from + 16).
    void LoadKeys(Item* items, DWORD count, DWORD from) const
    {
        // Records read again after the first 16 bytes lie anywhere in the pool: ask for
        // a few ahead so that their reads overlap.
        constexpr DWORD kAhead = 8;
        for (DWORD i = 0; i < count; ++i)
        {
            if (i + kAhead < count)
                Prefetch(items[i + kAhead], from);
            LoadKey(items[i], from);
        }
    }

    // Sorts items[0, count) into m_table[at, at + count). The items agree in their
    // first `depth` name bytes, and their names are at least that long; their keys
    // hold name bytes [from, from + 16), from <= depth <= from + 16. `spare` is as
    // long as `items` and free to use.
    void Sort(Item* items, Item* spare, DWORD count, DWORD depth, DWORD from, DWORD at) const
    {
        for (;;)
        {
            if (depth == from + kKeyBytes)
            {
                from = depth;
                LoadKeys(items, count, from);
            }
            if (count < kInsertionLimit)
            {
                SortSmall(items, count, from);
                Emit(items, count, at);
                return;
            }
            Counts counts{};
            for (DWORD i = 0; i < count; ++i)
                ++counts[Digit(items[i], depth - from)];
            if (counts[0] == count)
            {
                SortEndedOrZero(items, spare, count, depth, from, at);
                return;
            }
            if (std::find(std::begin(counts), std::end(counts), count) != std::end(counts))
            {
                ++depth; // one bucket takes all: nothing to move
                continue;
            }
            DWORD starts[256];
            DWORD start = 0;
            for (int b = 0; b < 256; ++b)
            {
                starts[b] = start;
                start += counts[b];
            }
            Scatter(items, count, depth - from, spare, starts);
            start = 0;
            for (int b = 0; b < 256; start += counts[b++])
                SortBucket(b, spare + start, items + start, counts[b], depth, from, at + start);
            return;
        }
    }

    // Bucket b of a split at `depth`: items[0, count), to go to m_table[at, at + count).
    void SortBucket(int b, Item* items, Item* spare, DWORD count, DWORD depth, DWORD from, DWORD at) const
    {
        if (count == 0)
            return;
        if (b == 0)
            SortEndedOrZero(items, spare, count, depth, from, at);
        else
            Sort(items, spare, count, depth + 1, from, at);
    }

    // Key byte `position` (0 to 15).
    static unsigned Digit(const Item& item, DWORD position)
    {
        const ULONGLONG word = position < 8 ? item.high : item.low;
        return static_cast<unsigned>(word >> (56 - 8 * (position % 8))) & 0xFF;
    }

    // Stable: items[i] goes to the next free place of its bucket in `to`.
    static void Scatter(const Item* items, DWORD count, DWORD position, Item* to, DWORD (&next)[256])
    {
        for (DWORD i = 0; i < count; ++i)
            to[next[Digit(items[i], position)]++] = items[i];
    }

private:
    // Asks for the record's length and, when the item's length is known (keys were
    // loaded before) and the name reaches that far, its name bytes from `from` on.
    void Prefetch(const Item& item, DWORD from) const
    {
        const BYTE* node = item.Record() + m_parentOffset;
        __builtin_prefetch(node + kCommonNameLengthOffset);
        if (from != 0 && from < item.Length())
            __builtin_prefetch(node + kCommonNameOffset + from);
    }

    void LoadKey(Item& item, DWORD from) const
    {
        const NodeView node{item.Record() + m_parentOffset};
        const WORD length = node.NameLength();
        item.SetLength(length);
        BYTE bytes[kKeyBytes] = {};
        if (from < length)
            std::memcpy(bytes, node.Name() + from, std::min<DWORD>(kKeyBytes, length - from));
        ULONGLONG high;
        ULONGLONG low;
        std::memcpy(&high, bytes, 8);
        std::memcpy(&low, bytes + 8, 8);
        item.high = __builtin_bswap64(FoldWord(high));
        item.low = __builtin_bswap64(FoldWord(low));
    }

    // The name order as far as the keys tell it, for items that agree in their name
    // bytes before `from`, where their keys start. Of equal keys, a name that ends
    // within them is less than a longer one (its key is zero-padded where the other
    // has zero bytes), and two that end within them differ at most in such zero bytes:
    // the shorter is less. Names longer than the keys with equal keys stay equal here.
    static bool KeyLess(const Item& left, const Item& right, DWORD from)
    {
        if (left.high != right.high)
            return left.high < right.high;
        if (left.low != right.low)
            return left.low < right.low;
        const DWORD end = from + kKeyBytes;
        return left.Length() < right.Length() && left.Length() <= end;
    }

    // Sorts a few items in place: by KeyLess, keeping the order of equal ones, then each
    // run that KeyLess left equal by the next 16 name bytes.
    void SortSmall(Item* items, DWORD count, DWORD from) const
    {
        for (DWORD i = 1; i < count; ++i)
        {
            const Item item = items[i];
            DWORD j = i;
            for (; j > 0 && KeyLess(item, items[j - 1], from); --j)
                items[j] = items[j - 1];
            items[j] = item;
        }
        // The records of every run are asked for before any is read, so that their
        // reads overlap.
        const DWORD end = from + kKeyBytes;
        DWORD runFirst[kInsertionLimit];
        DWORD runLast[kInsertionLimit];
        DWORD runs = 0;
        for (DWORD first = 0; first < count;)
        {
            DWORD last = first + 1;
            while (last < count && items[first].Length() > end && !KeyLess(items[first], items[last], from))
                ++last;
            if (last - first > 1)
            {
                runFirst[runs] = first;
                runLast[runs++] = last;
                for (DWORD i = first; i < last; ++i)
                    Prefetch(items[i], end);
            }
            first = last;
        }
        for (DWORD run = 0; run < runs; ++run)
        {
            LoadKeys(items + runFirst[run], runLast[run] - runFirst[run], end);
            SortSmall(items + runFirst[run], runLast[run] - runFirst[run], end);
        }
    }

    // items[0, count) all have key byte 0 at `depth`: names that have ended first, then
    // those with a zero byte there.
    void SortEndedOrZero(Item* items, Item* spare, DWORD count, DWORD depth, DWORD from, DWORD at) const
    {
        if (count < kInsertionLimit)
        {
            SortSmall(items, count, from);
            Emit(items, count, at);
            return;
        }
        // Every name here is at least `depth` bytes long, so those that have ended are
        // all `depth` long: equal names, which keep their order. The others move to
        // `spare`, in order, to be sorted from the next byte.
        DWORD ended = 0;
        DWORD rest = 0;
        for (DWORD i = 0; i < count; ++i)
        {
            if (items[i].Length() <= depth)
                m_table[at + ended++] = items[i].Record();
            else
                spare[rest++] = items[i];
        }
        Sort(spare, items, rest, depth + 1, from, at + ended);
    }

    void Emit(const Item* items, DWORD count, DWORD at) const
    {
        for (DWORD i = 0; i < count; ++i)
            m_table[at + i] = items[i].Record();
    }

    BYTE** m_table;
    DWORD m_parentOffset;
};

// Returns false when the heap refuses the per-worker counts (nothing is sorted then).
bool SortOnWorkers(const Sorter& sorter, Item* items, Item* spare, DWORD count)
{
    const unsigned workers = WorkerCount();
    std::unique_ptr<Counts[]> counts(new (std::nothrow) Counts[workers]());
    std::unique_ptr<Counts[]> next(new (std::nothrow) Counts[workers]);
    if (counts == nullptr || next == nullptr)
        return false;
    OnEqualParts(workers, count, [&](unsigned part, DWORD begin, DWORD end) {
        sorter.LoadKeys(items + begin, end - begin, 0);
        for (DWORD i = begin; i < end; ++i)
            ++counts[part][Sorter::Digit(items[i], 0)];
    });

    // An earlier part's entries of a bucket go before a later part's.
    Counts total{};
    DWORD start = 0;
    for (int b = 0; b < 256; ++b)
    {
        total[b] = 0;
        for (unsigned part = 0; part < workers; ++part)
        {
            next[part][b] = start + total[b];
            total[b] += counts[part][b];
        }
        start += total[b];
    }
    OnEqualParts(workers, count, [&](unsigned part, DWORD begin, DWORD end) {
        Sorter::Scatter(items + begin, end - begin, 0, spare, next[part]);
    });

    DWORD starts[256];
    int order[256];
    start = 0;
    for (int b = 0; b < 256; start += total[b++])
    {
        starts[b] = start;
        order[b] = b;
    }
    std::stable_sort(std::begin(order), std::end(order),
                     [&](int left, int right) { return total[left] > total[right]; });
    std::atomic<int> taken{0};
    OnWorkers(workers, [&](unsigned) {
        for (int k = taken.fetch_add(1); k < 256 && total[order[k]] != 0; k = taken.fetch_add(1))
        {
            const int b = order[k];
            sorter.SortBucket(b, spare + starts[b], items + starts[b], total[b], 0, 0, starts[b]);
        }
    });
    return true;
}
} // namespace

bool SortByName(BYTE** table, DWORD count, DWORD parentOffset)
{
    if (count < 2)
        return true;
    const SIZE_T bytes = SIZE_T{count} * sizeof(Item);
    auto* items = static_cast<Item*>(HeapAlloc(GetProcessHeap(), 0, bytes));
    auto* spare = items != nullptr ? static_cast<Item*>(HeapAlloc(GetProcessHeap(), 0, bytes)) : nullptr;
    if (spare == nullptr)
    {
        if (items != nullptr)
            HeapFree(GetProcessHeap(), 0, items);
        return false;
    }
    ULONGLONG addresses = 0;
    for (DWORD i = 0; i < count; ++i)
    {
        items[i].place = reinterpret_cast<std::uintptr_t>(table[i]);
        addresses |= items[i].place;
    }
    if ((addresses & ~Item::kAddressMask) != 0)
    {
        HeapFree(GetProcessHeap(), 0, spare);
        HeapFree(GetProcessHeap(), 0, items);
        return false;
    }
    const Sorter sorter(table, parentOffset);
    if (count < kParallelThreshold || WorkerCount() == 1 || !SortOnWorkers(sorter, items, spare, count))
    {
        sorter.LoadKeys(items, count, 0);
        sorter.Sort(items, spare, count, 0, 0, 0);
    }
    HeapFree(GetProcessHeap(), 0, spare);
    HeapFree(GetProcessHeap(), 0, items);
    return true;
}
} // namespace orva::engine

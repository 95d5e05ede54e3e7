// SPDX-License-Identifier: GPL-3.0-or-later
#include "FolderParents.h"

#include "IndexRecords.h"

#include <cstdint>

namespace orva::engine
{
namespace
{
size_t SlotOf(uintptr_t address, size_t mask)
{
    return static_cast<size_t>((address >> 3) * 0x9E3779B97F4A7C15ull >> 24) & mask;
}

// Each folder's position in the table by its address.
std::vector<DWORD> ParentPositions(BYTE* const* folders, DWORD count)
{
    // Open addressing by address, at most half full; a slot holds position + 1.
    size_t size = 16;
    while (size < 2 * size_t{count})
        size *= 2;
    const size_t mask = size - 1;
    std::vector<uintptr_t> keys(size, 0);
    std::vector<DWORD> positions(size, 0);
    for (DWORD i = 0; i < count; ++i)
    {
        const auto key = reinterpret_cast<uintptr_t>(folders[i]);
        size_t at = SlotOf(key, mask);
        while (keys[at] != 0)
            at = (at + 1) & mask;
        keys[at] = key;
        positions[at] = i + 1;
    }
    std::vector<DWORD> parents(count, FolderParents::kNone);
    for (DWORD i = 0; i < count; ++i)
    {
        const auto key = reinterpret_cast<uintptr_t>(NodeView::OfFolder(folders[i]).Parent());
        for (size_t at = SlotOf(key, mask); key != 0 && keys[at] != 0; at = (at + 1) & mask)
        {
            if (keys[at] == key)
            {
                parents[i] = positions[at] - 1;
                break;
            }
        }
    }
    return parents;
}

// Each folder's depth (1 at the top), or kLooped when its chain of parents closes on
// itself before it reaches the top.
constexpr DWORD kUnknown = 0;
constexpr DWORD kWalking = ~DWORD{0};
constexpr DWORD kLooped = ~DWORD{0} - 1;

std::vector<DWORD> Depths(const std::vector<DWORD>& parents)
{
    std::vector<DWORD> depths(parents.size(), kUnknown);
    std::vector<DWORD> chain;
    for (DWORD i = 0; i < parents.size(); ++i)
    {
        DWORD at = i;
        while (at != FolderParents::kNone && depths[at] == kUnknown)
        {
            depths[at] = kWalking;
            chain.push_back(at);
            at = parents[at];
        }
        // Where the walk stopped: the top, a folder known before, or one of this walk.
        DWORD depth = at == FolderParents::kNone ? 0 : depths[at];
        if (depth == kWalking)
            depth = kLooped;
        for (auto level = chain.rbegin(); level != chain.rend(); ++level)
        {
            if (depth != kLooped)
                ++depth;
            depths[*level] = depth;
        }
        chain.clear();
    }
    return depths;
}
} // namespace

void FolderParents::Find(BYTE* const* folders, DWORD count)
{
    Forget();
    std::vector<DWORD> parents = ParentPositions(folders, count);
    const std::vector<DWORD> depths = Depths(parents);
    // A counting sort by depth, stable, the looped ones in the last bucket.
    DWORD deepest = 0;
    for (const DWORD depth : depths)
    {
        if (depth != kLooped && depth > deepest)
            deepest = depth;
    }
    std::vector<DWORD> starts(size_t{deepest} + 2, 0);
    const auto bucket = [&](DWORD depth) { return depth == kLooped ? deepest + 1 : depth; };
    for (const DWORD depth : depths)
        ++starts[bucket(depth)];
    DWORD sum = 0;
    for (DWORD& start : starts)
    {
        const DWORD here = start;
        start = sum;
        sum += here;
    }
    std::vector<DWORD> order(count);
    for (DWORD i = 0; i < count; ++i)
        order[starts[bucket(depths[i])]++] = i;
    m_parents.swap(parents);
    m_order.swap(order);
    m_reaching = starts[deepest];
    m_known = true;
}

void FolderParents::Forget()
{
    m_parents = {};
    m_order = {};
    m_reaching = 0;
    m_known = false;
}
} // namespace orva::engine

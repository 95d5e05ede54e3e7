// SPDX-License-Identifier: GPL-3.0-or-later
// Ordering the rows of the last query without a new scan: each result list (folders,
// then files) is put in order on its own, so that folders stay first and GetResultItem
// numbers rows as before.
//
//   Name           the build's name sort (NameSort.h) over the list: the index order
//                  across volumes.
//   Size, time     a stable least-significant-digit radix sort of (key, record) pairs,
//                  16 bits a pass, skipping the digits every key shares; descending
//                  sorts the inverted keys, so ties keep the query's order either way.
//   Path           the same sort over each entry's folder rank: the folders of the
//                  index numbered in the order of their paths (each volume's top level,
//                  then a depth-first walk whose children come in name order, which
//                  the folder table already is). Entries of one folder keep the query's
//                  order, which is name order.
// Name and path descending reverse the ascending list.
//
// Example: sizes 7, 3, 7, 1 of records a, b, c, d sort ascending to d, b, a, c and
// descending (keys ~7, ~3, ~7, ~1) to a, c, b, d.
#include "orva/OrvaService.h"

#include "IndexRecords.h"
#include "NameSort.h"
#include "platform/Heap.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <unordered_map>
#include <vector>

using namespace orva::engine;

namespace
{
struct Keyed
{
    ULONGLONG key;
    BYTE* record;
};

// Stable LSD radix sort of `items` by key, 16 bits a pass.
void RadixSort(std::vector<Keyed>& items)
{
    // The bits some keys have and others do not: a digit without any is skipped.
    ULONGLONG all = items.empty() ? 0 : items.front().key;
    ULONGLONG any = 0;
    for (const Keyed& item : items)
    {
        all &= item.key;
        any |= item.key;
    }
    const ULONGLONG varying = any & ~all;
    std::vector<Keyed> other(items.size());
    std::vector<DWORD> counts(1 << 16);
    for (int shift = 0; shift < 64; shift += 16)
    {
        if (((varying >> shift) & 0xFFFF) == 0)
            continue;
        std::fill(counts.begin(), counts.end(), 0);
        for (const Keyed& item : items)
            ++counts[(item.key >> shift) & 0xFFFF];
        DWORD sum = 0;
        for (DWORD& count : counts)
            sum += std::exchange(count, sum);
        for (const Keyed& item : items)
            other[counts[(item.key >> shift) & 0xFFFF]++] = item;
        items.swap(other);
    }
}

// The folder ranks of the index, by folder record, in the order of the folders' paths;
// a volume's top level ranks before its folders. Keys of ranks leave room for that.
class FolderRanks
{
public:
    explicit FolderRanks(const COrvaService::RecordTable& folders)
    {
        std::unordered_map<const BYTE*, DWORD> position;
        position.reserve(folders.count);
        for (DWORD i = 0; i < folders.count; ++i)
            position.emplace(folders.pointer[i], i);
        // Children in table order (name order within a volume), as index lists.
        std::vector<DWORD> firstChild(folders.count + 1, 0);
        std::vector<DWORD> parentOf(folders.count, kNone);
        for (DWORD i = 0; i < folders.count; ++i)
        {
            const BYTE* parent = NodeView::OfFolder(folders.pointer[i]).Parent();
            const auto found = parent != nullptr ? position.find(parent) : position.end();
            if (found != position.end())
            {
                parentOf[i] = found->second;
                ++firstChild[found->second + 1];
            }
        }
        for (DWORD i = 0; i < folders.count; ++i)
            firstChild[i + 1] += firstChild[i];
        std::vector<DWORD> children(folders.count);
        std::vector<DWORD> filled(firstChild.begin(), firstChild.end() - 1);
        for (DWORD i = 0; i < folders.count; ++i)
        {
            if (parentOf[i] != kNone)
                children[filled[parentOf[i]]++] = i;
        }
        // Depth first from the top-level folders, in table order; a letter's top level
        // takes the rank before its first folder.
        m_rank.reserve(folders.count);
        ULONGLONG next = 0;
        char letter = 0;
        std::vector<DWORD> stack;
        for (DWORD top = 0; top < folders.count; ++top)
        {
            if (parentOf[top] != kNone)
                continue;
            const char topLetter = NodeView::OfFolder(folders.pointer[top]).Letter();
            if (topLetter != letter)
            {
                letter = topLetter;
                m_topLevel[static_cast<BYTE>(letter)] = next++;
            }
            stack.push_back(top);
            while (!stack.empty())
            {
                const DWORD folder = stack.back();
                stack.pop_back();
                m_rank.emplace(folders.pointer[folder], next++);
                for (DWORD c = firstChild[folder + 1]; c > firstChild[folder]; --c)
                    stack.push_back(children[c - 1]);
            }
        }
    }

    // The rank of the folder path an entry shows.
    ULONGLONG Of(NodeView node) const
    {
        const BYTE* parent = node.Parent();
        if (parent == nullptr)
            return m_topLevel[static_cast<BYTE>(node.Letter())];
        const auto found = m_rank.find(parent);
        return found != m_rank.end() ? found->second : m_topLevel[static_cast<BYTE>(node.Letter())];
    }

private:
    static constexpr DWORD kNone = ~DWORD{0};
    std::unordered_map<const BYTE*, ULONGLONG> m_rank;
    ULONGLONG m_topLevel[256] = {};
};

ULONGLONG KeyOf(ResultOrder order, NodeView node, const FolderRanks* ranks)
{
    switch (order)
    {
    case ResultOrder::Size:
        return node.Size();
    case ResultOrder::LastWriteTime:
        return node.LastWriteTime();
    default:
        return ranks->Of(node);
    }
}

void SortByKey(COrvaService::RecordTable& list, DWORD parentOffset, ResultOrder order, bool descending,
               const FolderRanks* ranks)
{
    std::vector<Keyed> items(list.count);
    for (DWORD i = 0; i < list.count; ++i)
    {
        const ULONGLONG key = KeyOf(order, NodeView{list.pointer[i] + parentOffset}, ranks);
        items[i] = {descending && order != ResultOrder::Path ? ~key : key, list.pointer[i]};
    }
    RadixSort(items);
    for (DWORD i = 0; i < list.count; ++i)
        list.pointer[i] = items[i].record;
    if (descending && order == ResultOrder::Path)
        std::reverse(list.pointer, list.pointer + list.count);
}
} // namespace

BOOL COrvaService::SortResults(ResultOrder order, BOOL descending)
{
    const ResultSort asked{order, descending != FALSE};
    if (m_resultSort == asked)
        return TRUE;
    // Rows sorted from the query's order keep that order among equals, and so does every
    // part of them: a narrower query may filter them in place (_QUERY_KEEP_SORT). Rows
    // sorted from another sort's order keep that one among equals, which a query and this
    // sort would not give: they are no answer to narrow.
    if (m_resultSort)
        ForgetAnswer();
    m_resultSort.reset();
    if (!UnshareResults() || !SortLists(order, descending != FALSE))
    {
        // One list may be sorted and the other not.
        ForgetAnswer();
        return FALSE;
    }
    m_resultSort = asked;
    return TRUE;
}

bool COrvaService::SortLists(ResultOrder order, bool descending)
{
    try
    {
        if (order == ResultOrder::Name)
        {
            for (auto [list, parentOffset] :
                 {std::pair{&m_folderResult, kFolderParentOffset}, std::pair{&m_fileResult, kFileParentOffset}})
            {
                if (list->count > 1 && !SortByName(list->pointer, list->count, parentOffset))
                    return false;
                if (descending)
                    std::reverse(list->pointer, list->pointer + list->count);
            }
            return true;
        }
        std::unique_ptr<FolderRanks> ranks;
        if (order == ResultOrder::Path)
            ranks = std::make_unique<FolderRanks>(m_folderIndex);
        SortByKey(m_folderResult, kFolderParentOffset, order, descending, ranks.get());
        SortByKey(m_fileResult, kFileParentOffset, order, descending, ranks.get());
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    return true;
}

BOOL COrvaService::UnshareResults()
{
    if (!m_resultsShareIndex)
        return TRUE;
    // The copies leave out the positions the rows pass over.
    RecordTable copies[2] = {};
    const RecordTable* lists[2] = {&m_folderResult, &m_fileResult};
    for (int i = 0; i < 2; ++i)
    {
        const DWORD count = static_cast<DWORD>(lists[i]->count - m_resultSkips[i].size());
        if (count == 0)
            continue;
        const SIZE_T bytes = SIZE_T{count} * sizeof(BYTE*);
        copies[i].pointer = static_cast<BYTE**>(HeapAlloc(GetProcessHeap(), 0, bytes));
        if (copies[i].pointer == nullptr)
        {
            ReleaseTable(copies[0]);
            return FALSE;
        }
        size_t skip = 0;
        DWORD row = 0;
        for (DWORD at = 0; at < lists[i]->count; ++at)
        {
            if (skip < m_resultSkips[i].size() && m_resultSkips[i][skip] == at)
                ++skip;
            else
                copies[i].pointer[row++] = lists[i]->pointer[at];
        }
        copies[i].capacity = static_cast<DWORD>(bytes);
        copies[i].count = count;
    }
    m_folderResult = copies[0];
    m_fileResult = copies[1];
    m_resultsShareIndex = FALSE;
    m_resultSkips[0].clear();
    m_resultSkips[1].clear();
    return TRUE;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// FolderParents: each folder's parent as a position in the folder table, and an order of
// the folders in which every parent comes before its children, so that a walk over the
// folders' paths reads small dense arrays and meets each parent answered already.
//
// Find reads every folder's parent field once, after the build has linked and laid out
// the records (it holds positions of the table as it is then, so a later build needs a
// new Find). The addresses are matched to positions through a hash table kept only while
// Find runs; a folder whose parent field is null (a top-level folder) has kNone. The
// order takes the top-level folders first, then the folders one level down, and so on,
// each level in table order: the records, laid out in table order, are then read in
// ascending addresses. Folders whose chain of parents never reaches the top (a loop, on
// a damaged volume) come last, in table order.
//
// Example: folders [a, b (in c), c (in a), d] give parents [kNone, 2, 0, kNone] and the
// order [0, 3, 2, 1].
#pragma once

#include "platform/WinTypes.h"

#include <vector>

namespace orva::engine
{
class FolderParents
{
public:
    static constexpr DWORD kNone = ~DWORD{0};

    // Finds the parents and the order of folders[0, count); std::bad_alloc when memory is
    // refused (nothing is then known).
    void Find(BYTE* const* folders, DWORD count);
    // Forgets them (a build starts; the records will move).
    void Forget();
    bool Known() const { return m_known; }

    // The position of the parent of the folder at `position`, or kNone.
    DWORD Of(DWORD position) const { return m_parents[position]; }
    DWORD Count() const { return static_cast<DWORD>(m_parents.size()); }
    // Every position once, parents before their children: the first Reaching() are the
    // folders whose chain of parents reaches the top, the looped ones follow.
    const std::vector<DWORD>& Order() const { return m_order; }
    DWORD Reaching() const { return m_reaching; }

private:
    std::vector<DWORD> m_parents;
    std::vector<DWORD> m_order;
    DWORD m_reaching = 0;
    bool m_known = false;
};
} // namespace orva::engine

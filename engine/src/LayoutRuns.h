// SPDX-License-Identifier: GPL-3.0-or-later
// The runs of a laid-out index table (see RecordLayout.cpp): within a run each record
// starts where the one before ends, so a scan may read a run's bytes whole
// (NameMatcher::MatchRun).
#pragma once

#include "platform/WinTypes.h"

#include <algorithm>
#include <vector>

namespace orva::engine
{
// Calls visit(from, to) for each run's share [from, to) of table entries [begin, end),
// in order; `runStarts` holds the table positions where a run starts after the first.
template <typename Visit>
void ForEachRun(DWORD begin, DWORD end, const std::vector<DWORD>& runStarts, const Visit& visit)
{
    auto next = std::upper_bound(runStarts.begin(), runStarts.end(), begin);
    for (DWORD from = begin; from < end;)
    {
        const DWORD to = next != runStarts.end() && *next < end ? *next++ : end;
        visit(from, to);
        from = to;
    }
}
} // namespace orva::engine

// SPDX-License-Identifier: GPL-3.0-or-later
#include "WorkerThreads.h"

#include <bit>

namespace orva::engine
{
namespace
{
std::atomic<unsigned> g_forcedCount{0};
std::atomic<bool> g_fixedShares{false};
} // namespace

unsigned WorkerCount()
{
    if (const unsigned forced = g_forcedCount.load(std::memory_order_relaxed); forced != 0)
        return forced;
    static const unsigned count =
        std::clamp<unsigned>(static_cast<unsigned>(std::popcount(ProcessProcessors())), 1u, kMaxWorkers);
    return count;
}

void SetWorkerCountForTesting(unsigned count)
{
    g_forcedCount.store(count, std::memory_order_relaxed);
}

void SetFixedSharesForTesting(bool fixed)
{
    g_fixedShares.store(fixed, std::memory_order_relaxed);
}

bool FixedShares()
{
    return g_fixedShares.load(std::memory_order_relaxed);
}
} // namespace orva::engine

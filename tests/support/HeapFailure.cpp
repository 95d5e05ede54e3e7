// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/testing/HeapFailure.h"

#include "platform/Heap.h"

#include <atomic>
#include <mutex>

namespace orva::platform::testing
{
namespace
{
// A refused count of all ones never runs out: every allocation after the allowed ones fails.
constexpr unsigned kRefuseForever = ~0u;

// `g_planActive` keeps the plan's lock out of every allocation once the plan has run out.
std::atomic<bool> g_planActive{false};
std::mutex g_planLock;
unsigned g_planAllowed = 0; // Guarded by g_planLock.
unsigned g_planRefused = 0; // Guarded by g_planLock.

// The first `allowed` calls pass and the next `refused` calls fail; then the plan switches itself
// off. For HeapFailAfter(2, 1), calls 1 and 2 pass and call 3 fails and clears g_planActive. Call
// 4 onward returns at once, without the lock.
bool PlanRefuses()
{
    if (!g_planActive.load(std::memory_order_acquire))
        return false;
    std::lock_guard lock(g_planLock);
    if (g_planAllowed > 0)
    {
        --g_planAllowed;
        return false;
    }
    if (g_planRefused == kRefuseForever)
        return true;
    if (g_planRefused > 0)
    {
        if (--g_planRefused == 0)
            g_planActive.store(false, std::memory_order_release);
        return true;
    }
    // Both counts are zero, so the plan is spent; switching it off keeps later calls away from the
    // lock.
    g_planActive.store(false, std::memory_order_release);
    return false;
}
} // namespace

void HeapFailAfter(unsigned allowed, unsigned refused)
{
    {
        std::lock_guard lock(g_planLock);
        g_planAllowed = allowed;
        g_planRefused = refused;
        // With `refused` 0 the plan never becomes active, so `allowed` has no effect and nothing
        // is refused.
        g_planActive.store(refused > 0, std::memory_order_release);
    }
    SetHeapRefusal(PlanRefuses);
}

void HeapFailNone()
{
    // The hook is removed first, then the plan's counts and flag are reset.
    SetHeapRefusal(nullptr);
    std::lock_guard lock(g_planLock);
    g_planAllowed = 0;
    g_planRefused = 0;
    g_planActive.store(false, std::memory_order_release);
}
} // namespace orva::platform::testing

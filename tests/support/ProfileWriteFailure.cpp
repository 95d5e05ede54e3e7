// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/testing/ProfileWriteFailure.h"

#include "platform/Profile.h"

#include <mutex>

namespace orva::platform::testing
{
namespace
{
std::mutex g_planLock;
unsigned g_writesAllowed = 0; // Guarded by g_planLock.

// Counts the allowance down under the lock; once it is zero, every later write is refused until
// ProfileWriteFailNone removes the hook.
bool PlanRefuses()
{
    std::lock_guard lock(g_planLock);
    if (g_writesAllowed == 0)
        return true;
    --g_writesAllowed;
    return false;
}
} // namespace

void ProfileWriteFailAfter(unsigned allowed)
{
    {
        std::lock_guard lock(g_planLock);
        // Set before the hook is installed, so the first check already sees the new allowance.
        g_writesAllowed = allowed;
    }
    SetProfileWriteRefusal(PlanRefuses);
}

void ProfileWriteFailNone()
{
    SetProfileWriteRefusal(nullptr);
}
} // namespace orva::platform::testing

// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/testing/DirectOpenDenial.h"

#include "platform/DeviceAccess.h"

#include <mutex>
#include <set>

namespace orva::platform::testing
{
namespace
{
std::mutex g_deniedLock;
// Shared between DenyDirectOpen and the refusal hook Denied, which may be called from other
// threads; hence the lock.
std::set<std::string> g_denied; // Guarded by g_deniedLock.

bool Denied(const std::string& path)
{
    std::lock_guard lock(g_deniedLock);
    return g_denied.count(path) != 0;
}
} // namespace

// Each call adds a path to the set, so denials build up until ResetDeviceAccess. The hook is
// installed after the lock is released.
void DenyDirectOpen(const std::string& path)
{
    {
        std::lock_guard lock(g_deniedLock);
        g_denied.insert(path);
    }
    SetDirectOpenRefusal(Denied);
}

void ResetDeviceAccess()
{
    // The hook is removed before the set is cleared.
    SetDirectOpenRefusal(nullptr);
    std::lock_guard lock(g_deniedLock);
    g_denied.clear();
}
} // namespace orva::platform::testing

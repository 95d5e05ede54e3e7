// SPDX-License-Identifier: GPL-3.0-or-later
// DenyDirectOpen: makes chosen device nodes or images behave as block devices this user
// may not open, so the reading through udisks2 can be tested where every device node
// opens (CI runs as root). It installs the device access's refusal hook
// (platform/DeviceAccess.h).
#pragma once

#include <string>

namespace orva::platform::testing
{
// Opening `path` directly fails with a permission error from now on, so it is read
// through udisks2. Forgets every descriptor and refusal the device access kept.
void DenyDirectOpen(const std::string& path);
// Forgets every denied path, and every descriptor and refusal kept.
void ResetDeviceAccess();
} // namespace orva::platform::testing

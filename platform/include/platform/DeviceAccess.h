// SPDX-License-Identifier: GPL-3.0-or-later
// How a volume's device is read. A device node the user may open is opened read-only;
// a block device the user may not open (root or the disk group only) is read through a
// read-only descriptor that udisks2 hands out after polkit's authorisation, asked for
// once per device and process and then used for every read. Nothing here needs
// privileges of its own.
#pragma once

#include <string>
#include <string_view>

namespace orva::platform
{
// Why this process could not read the device of the volume `volumeName`, naming the
// volume and the ways out (authorise, run as root, an image of it); empty when it could,
// or when no read was tried. A refusal is remembered until the process ends, so the
// user is not asked again for every open of the same device.
std::string VolumeReadRefusal(std::u16string_view volumeName);
} // namespace orva::platform

namespace orva::platform::testing
{
// `path` behaves as a block device this user may not open: opening it directly fails
// with a permission error, so it is read through udisks2. CI runs as root, where no
// device node refuses.
void DenyDirectOpen(const std::string& path);
// Forgets every denied path and every descriptor and refusal kept.
void ResetDeviceAccess();
} // namespace orva::platform::testing

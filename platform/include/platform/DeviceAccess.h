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

// A refusal hook: asked before a volume's source (`path`, a device node or an image file)
// is opened directly; true makes the source behave as a block device this user may not
// open, so it is read through udisks2. It lets that path be tested where every device
// node opens (CI runs as root); the shipped programs install none. Installing a hook, or
// none, forgets every descriptor and refusal kept, since they were had under the one
// before. The hook is called with the device access's lock held, from any thread.
using DirectOpenRefusal = bool (*)(const std::string& path);
void SetDirectOpenRefusal(DirectOpenRefusal refuses);
} // namespace orva::platform

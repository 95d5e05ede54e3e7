// SPDX-License-Identifier: GPL-3.0-or-later
// The one place where a volume's source (block device or image file) is opened: see
// platform/DeviceAccess.h for how.
#pragma once

#include "VolumeTable.h"

#include "platform/WinTypes.h"

#include <memory>

namespace orva::ntfs
{
class NtfsVolume;
}

namespace orva::platform::volume
{
// A read-only descriptor of the volume's source, owned by the caller; -1 on failure with
// a Windows error code in `error` (ERROR_ACCESS_DENIED when neither the device node nor
// udisks2 gave one: VolumeReadRefusal then says why).
int OpenVolumeSource(const VolumeEntry& volume, DWORD* error);
// The NTFS reader of the volume, on such a descriptor (or on `fd` when given, which it
// then owns); null with a Windows error code in `error`.
std::unique_ptr<ntfs::NtfsVolume> OpenNtfsVolume(const VolumeEntry& volume, DWORD* error, int fd = -1);
} // namespace orva::platform::volume

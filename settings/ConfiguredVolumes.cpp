// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConfiguredVolumes.h"

#include "orva/OrvaService.h"
#include "platform/LastError.h"

// Walks `volumes` in order. A serial number the service already knows is kept without calling
// AddVolume, so a volume listed twice registers once. `refused` is written only when a volume is
// refused, so it must be non-null whenever AddVolume can fail.
std::vector<CVolumeSettings> RegisterConfiguredVolumes(COrvaService& service,
                                                       const std::vector<CVolumeSettings>& volumes,
                                                       std::vector<std::pair<std::u16string, DWORD>>* refused)
{
    std::vector<CVolumeSettings> registered;
    for (const CVolumeSettings& settings : volumes)
    {
        // The error for a refusal is taken with GetLastError straight after the failed AddVolume,
        // before any other call can replace it.
        if (service.VolumeExists(settings.SerialNumber) ||
            service.AddVolume(settings.SerialNumber, settings.VolumeRootPath,
                              static_cast<ULONGLONG>(settings.UsnMaximumSize),
                              static_cast<ULONGLONG>(settings.UsnAllocationDelta), settings.InitHash,
                              settings.MonitorChanges))
            registered.push_back(settings);
        else
            refused->emplace_back(settings.VolumeRootPath, GetLastError());
    }
    return registered;
}

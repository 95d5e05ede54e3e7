// SPDX-License-Identifier: GPL-3.0-or-later
// The volumes of the settings file registered with the engine.
#pragma once

#include "VolumeSettings.h"

#include <string>
#include <utility>
#include <vector>

class COrvaService;

// Registers every volume of `volumes` with `service`, each section's fields handed to
// COrvaService::AddVolume; a volume whose serial number is registered already (a volume
// listed twice) is not added again and counts as registered. Each volume the engine
// refuses is appended to `refused` with its root path and the engine's last error.
// Returns the volumes registered, in their order.
std::vector<CVolumeSettings> RegisterConfiguredVolumes(COrvaService& service,
                                                       const std::vector<CVolumeSettings>& volumes,
                                                       std::vector<std::pair<std::u16string, DWORD>>* refused);

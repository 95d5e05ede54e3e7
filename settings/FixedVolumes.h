// SPDX-License-Identifier: GPL-3.0-or-later
// The machine's fixed volumes, as the volume discovery and the settings page see them.
#pragma once

#include "platform/WinTypes.h"

#include <functional>

struct CFixedVolume
{
    WCHAR VolumeName[MAX_PATH] = {};     // "\\?\Volume{GUID}\" as enumerated
    DWORD SerialNumber = 0;
    WCHAR FileSystemName[MAX_PATH] = {}; // "NTFS", "FAT32", ...
};

// Calls `visit` for every volume of type DRIVE_FIXED, in enumeration order. The first
// volume whose information cannot be read ends the walk, as does `visit` returning
// false: the volumes before it have been visited. Nothing is visited when the volumes
// cannot be enumerated.
void ForEachFixedVolume(const std::function<bool(const CFixedVolume&)>& visit);

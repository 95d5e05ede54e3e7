// SPDX-License-Identifier: GPL-3.0-or-later
#include "DiskImage.h"

#include "SystemErrorText.h"
#include "VolumeSettings.h"

#include "platform/DriveMap.h"
#include "platform/LastError.h"
#include "platform/TextConversion.h"

#include <QCoreApplication>

#include <vector>

namespace
{
// The first letter from D that no volume holds; 0 when all are taken.
char FreeLetter(const std::vector<orva::platform::VolumeDescription>& volumes)
{
    // Letters are tried from D to Z, so A to C are never chosen; for example, volumes on D and E
    // give F.
    for (char letter = 'D'; letter <= 'Z'; ++letter)
    {
        bool taken = false;
        for (const auto& volume : volumes)
            taken = taken || volume.letter == letter;
        if (!taken)
            return letter;
    }
    return 0;
}
} // namespace

bool AttachDiskImage(const QString& imagePath, QString* error)
{
    // The drive map is listed here to pick the letter, then listed again after attaching to find
    // the volumes the image brought.
    const char letter = FreeLetter(orva::platform::ListVolumes());
    if (letter == 0)
    {
        *error = QCoreApplication::translate("DiskImage", "没有空闲的盘符");
        return false;
    }
    const std::string path = imagePath.toStdString();
    if (!orva::platform::AttachImage(letter, path, /*partition=*/0))
    {
        *error = WindowsErrorText(GetLastError());
        return false;
    }
    WCHAR settingsPath[MAX_PATH] = {};
    GetSettingsFilePath(settingsPath);
    bool listed = false;
    // Each volume whose source is this image path and whose file system is NTFS (compared ignoring
    // case) gets its own appended section; other file systems are skipped.
    for (const auto& volume : orva::platform::ListVolumes())
        if (volume.source == path && lstrcmpiW(volume.fileSystem.c_str(), u"NTFS") == 0)
        {
            AppendVolumeSection(settingsPath, volume.serialNumber, volume.volumeName.c_str());
            listed = true;
        }
    // A false result here leaves the image attached under its letter; only the reason is set.
    if (!listed)
        *error = QCoreApplication::translate("DiskImage", "其中没有 NTFS 卷");
    return listed;
}

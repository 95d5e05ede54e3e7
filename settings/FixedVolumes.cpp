// SPDX-License-Identifier: GPL-3.0-or-later
#include "FixedVolumes.h"

#include "platform/Volume.h"

namespace
{
// Closes a volume search on every way out, an exception included.
class VolumeSearch
{
public:
    // FindFirstVolumeW writes the first volume name into `name`, which must hold MAX_PATH units. A
    // failed search leaves INVALID_HANDLE_VALUE, which the destructor does not close.
    explicit VolumeSearch(LPWSTR name) : m_handle(FindFirstVolumeW(name, MAX_PATH)) {}
    ~VolumeSearch()
    {
        if (IsOpen())
            FindVolumeClose(m_handle);
    }
    VolumeSearch(const VolumeSearch&) = delete;
    VolumeSearch& operator=(const VolumeSearch&) = delete;

    bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
    // Overwrites `name` with the next volume name; false at the end of the list or on error.
    bool Next(LPWSTR name) { return FindNextVolumeW(m_handle, name, MAX_PATH) != FALSE; }

private:
    HANDLE m_handle;
};
} // namespace

void ForEachFixedVolume(const std::function<bool(const CFixedVolume&)>& visit)
{
    CFixedVolume volume;
    // The search writes straight into volume.VolumeName, so one CFixedVolume is refilled for every
    // volume, and `visit` may rely on it only during its call.
    VolumeSearch search(volume.VolumeName);
    if (!search.IsOpen())
        return;
    do
    {
        // In a do-while, continue jumps to the while condition, so a volume that is not fixed
        // still advances the search.
        if (GetDriveTypeW(volume.VolumeName) != DRIVE_FIXED)
            continue;
        WCHAR label[MAX_PATH];
        DWORD maximumComponentLength = 0;
        DWORD fileSystemFlags = 0;
        if (!GetVolumeInformationW(volume.VolumeName, label, MAX_PATH, &volume.SerialNumber,
                                   &maximumComponentLength, &fileSystemFlags, volume.FileSystemName, MAX_PATH) ||
            !visit(volume))
            return;
    } while (search.Next(volume.VolumeName));
}

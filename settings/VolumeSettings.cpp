// SPDX-License-Identifier: GPL-3.0-or-later
#include "VolumeSettings.h"

#include "FixedVolumes.h"
#include "SettingsNumber.h"

#include "platform/LastError.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/TextConversion.h"
#include "platform/Volume.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace
{
// Appended to the current directory as it stands, so the result keeps the backslash even after a
// root "/".
constexpr std::u16string_view kFileName = u"\\OrvaDesktop.ini";
constexpr LPCWSTR kMainSection = u"Orva";
constexpr LPCWSTR kVolumeCountKey = u"VolumeCount";

// What the discovery writes for every volume: 8 MiB journals growing by 1 MiB.
constexpr unsigned long long kUsnMaximumSize = 8388608;
constexpr unsigned long long kUsnAllocationDelta = 1048576;
constexpr DWORD kInitHash = 100000;
constexpr DWORD kMonitorChanges = 1;

// printf-style formatting of one number into a UTF-16 text.
template <typename Number> std::u16string Format(const char* format, Number value)
{
    // 32 characters hold any number these formats produce: at most 20 digits, plus a sign or a
    // "0x".
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return orva::platform::ToUtf16(text);
}

std::u16string VolumeSectionName(DWORD number)
{
    // Section numbers count from 1, so index 0 of the list lives in VOLUME_1.
    return u"VOLUME_" + Format("%u", number);
}

// Reads one number's text (at most MAX_PATH - 1 units), "0" when absent.
std::u16string ReadNumberText(LPCWSTR section, LPCWSTR key, LPCWSTR path)
{
    WCHAR value[MAX_PATH];
    // The default "0" makes a missing key parse as 0; text longer than the buffer is cut to fit.
    GetPrivateProfileStringW(section, key, u"0", value, MAX_PATH, path);
    return value;
}

// Writes the six keys of section VOLUME_`number`, in the order and forms the discovery
// writes them. FALSE at the first key that cannot be written.
BOOL WriteVolumeSection(LPCWSTR path, DWORD number, const CVolumeSettings& settings)
{
    const std::u16string section = VolumeSectionName(number);
    const auto write = [&](LPCWSTR key, const std::u16string& value)
    { return WritePrivateProfileStringW(section.c_str(), key, value.c_str(), path) != FALSE; };
    // && stops at the first failed write, so the keys after it keep whatever the file held.
    return write(u"VolumeRootPath", settings.VolumeRootPath) &&
           write(u"SerialNumber", Format("0x%08X", settings.SerialNumber)) &&
           write(u"UsnMaximumSize", Format("%lld", settings.UsnMaximumSize)) &&
           write(u"UsnAllocationDelta", Format("%lld", settings.UsnAllocationDelta)) &&
           write(u"InitHash", Format("0x%08X", settings.InitHash)) &&
           write(u"MonitorChanges", Format("%d", static_cast<int>(settings.MonitorChanges)));
}

void CopyRootPath(std::u16string_view rootPath, CVolumeSettings& settings)
{
    // At most MAX_PATH units are copied; VolumeRootPath holds MAX_PATH + 1, so index MAX_PATH
    // still takes the terminator.
    const size_t length = std::min<size_t>(rootPath.size(), MAX_PATH);
    rootPath.copy(settings.VolumeRootPath, length);
    settings.VolumeRootPath[length] = u'\0';
}

} // namespace

BOOL GetSettingsFilePath(LPWSTR path)
{
    const std::u16string full = orva::platform::CurrentDirectory() + std::u16string(kFileName);
    // `path` holds MAX_PATH units including the terminator, so a result of exactly MAX_PATH units
    // would not fit.
    if (full.size() >= MAX_PATH)
    {
        path[0] = u'\0';
        return FALSE;
    }
    full.copy(path, full.size());
    path[full.size()] = u'\0';
    return TRUE;
}

LONG ReadVolumeCount(LPCWSTR path)
{
    // ParseInt32 saturates and reads text without leading digits as 0: "0x5" gives 0, because the
    // x ends the decimal number.
    return ParseInt32(ReadNumberText(kMainSection, kVolumeCountKey, path).c_str());
}

void DiscoverVolumes(LPCWSTR path)
{
    ForEachFixedVolume(
        [path](const CFixedVolume& volume)
        {
            // The name is compared without regard to case. Returning true keeps the walk going
            // past other file systems, so only a volume whose information cannot be read ends it.
            if (lstrcmpiW(volume.FileSystemName, u"NTFS") == 0)
                AppendVolumeSection(path, volume.SerialNumber, volume.VolumeName);
            return true;
        });
}

void AppendVolumeSection(LPCWSTR path, DWORD serialNumber, LPCWSTR volumeName)
{
    // The new number is the count plus one: with no file or a count of 0 it is VOLUME_1 and the
    // count becomes 1. The count is written first, so a failed section write leaves a counted
    // section without its keys.
    const auto number = static_cast<DWORD>(ReadVolumeCount(path)) + 1;
    WritePrivateProfileStringW(kMainSection, kVolumeCountKey, Format("%u", number).c_str(), path);
    WriteVolumeSection(path, number, DefaultVolumeSettings(serialNumber, volumeName));
}

void ReadVolumeSettings(LPCWSTR path, DWORD index, CVolumeSettings& settings)
{
    const std::u16string section = VolumeSectionName(index + 1);
    const auto read = [&](LPCWSTR key) { return ReadNumberText(section.c_str(), key, path); };

    // The size passed is MAX_PATH + 1, the full length of VolumeRootPath; a missing key gives an
    // empty path.
    GetPrivateProfileStringW(section.c_str(), u"VolumeRootPath", u"", settings.VolumeRootPath, MAX_PATH + 1,
                             path);
    // Serial number and InitHash are read in base 16, so the "0x%08X" form written round-trips:
    // "0x000186A0" reads back as 100000.
    settings.SerialNumber = ParseUInt32Hex(read(u"SerialNumber").c_str());
    settings.UsnMaximumSize = ParseInt64(read(u"UsnMaximumSize").c_str());
    settings.UsnAllocationDelta = ParseInt64(read(u"UsnAllocationDelta").c_str());
    settings.InitHash = ParseUInt32Hex(read(u"InitHash").c_str());
    settings.MonitorChanges = ParseInt32(read(u"MonitorChanges").c_str());
}

CVolumeSettings DefaultVolumeSettings(DWORD serialNumber, LPCWSTR volumeName)
{
    CVolumeSettings settings;
    settings.SerialNumber = serialNumber;
    CopyRootPath(volumeName, settings);
    settings.UsnMaximumSize = kUsnMaximumSize;
    settings.UsnAllocationDelta = kUsnAllocationDelta;
    settings.InitHash = kInitHash;
    settings.MonitorChanges = kMonitorChanges;
    return settings;
}

std::vector<CVolumeSettings> ReadVolumeList(LPCWSTR path)
{
    std::vector<CVolumeSettings> volumes;
    const LONG count = ReadVolumeCount(path);
    // A count of 0 or below reads no section.
    for (LONG i = 0; i < count; ++i)
    {
        CVolumeSettings settings;
        ReadVolumeSettings(path, static_cast<DWORD>(i), settings);
        volumes.push_back(settings);
    }
    return volumes;
}

BOOL WriteVolumeList(LPCWSTR path, const std::vector<CVolumeSettings>& volumes)
{
    namespace fs = std::filesystem;
    // std::filesystem needs the host path, not the UTF-16 path the profile functions take.
    const std::optional<std::string> target = orva::platform::ToLinuxPath(path);
    if (!target)
    {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // Every change is made on a copy beside the file, which then replaces it in one step.
    const fs::path copy = *target + ".new";
    std::error_code error;
    // With no file yet there is nothing to copy; the first profile write creates the copy.
    if (fs::exists(*target, error) && !fs::copy_file(*target, copy, fs::copy_options::overwrite_existing, error))
    {
        SetLastError(ErrorFromErrno(error.value()));
        return FALSE;
    }
    const std::u16string copyPath = orva::platform::ToUtf16(copy.string());
    // The old count is read from the copy before it is overwritten and decides which trailing
    // sections go: 5 old and 3 new removes VOLUME_4 and VOLUME_5.
    const LONG oldCount = ReadVolumeCount(copyPath.c_str());
    BOOL written = WritePrivateProfileStringW(kMainSection, kVolumeCountKey,
                                              Format("%u", static_cast<unsigned>(volumes.size())).c_str(),
                                              copyPath.c_str());
    for (DWORD i = 0; written && i < volumes.size(); ++i)
        written = WriteVolumeSection(copyPath.c_str(), i + 1, volumes[i]);
    for (LONG number = static_cast<LONG>(volumes.size()) + 1; written && number <= oldCount; ++number)
        written = WritePrivateProfileStringW(VolumeSectionName(static_cast<DWORD>(number)).c_str(), nullptr,
                                             nullptr, copyPath.c_str());
    if (written)
    {
        // The rename replaces the target in one step, so the file holds the old list or the new
        // one, never a mix.
        fs::rename(copy, *target, error);
        if (!error)
            return TRUE;
        SetLastError(ErrorFromErrno(error.value()));
    }
    // The reason is saved first, because removing the copy may change the last error; the
    // removal's own outcome goes to `error` and is not reported.
    const DWORD reason = GetLastError();
    fs::remove(copy, error);
    SetLastError(reason);
    return FALSE;
}

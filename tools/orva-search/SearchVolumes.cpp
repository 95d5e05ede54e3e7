// SPDX-License-Identifier: GPL-3.0-or-later
#include "SearchVolumes.h"

#include "VolumeSettings.h"
#include "platform/DriveMap.h"
#include "platform/LastError.h"
#include "platform/Paths.h"

#include <cctype>
#include <filesystem>
#include <optional>
#include <system_error>

namespace orva::search
{
namespace
{
// Returns the first listed volume whose letter equals `letter` (when nonzero) or whose volume name
// equals `name` (when not empty). Callers give only one of the two, and giving neither matches
// nothing, so the result is nullopt.
std::optional<platform::VolumeDescription> FindVolume(char letter, const std::u16string& name)
{
    for (platform::VolumeDescription& volume : platform::ListVolumes())
    {
        if ((letter != 0 && volume.letter == letter) || (!name.empty() && volume.volumeName == name))
            return std::move(volume);
    }
    return std::nullopt;
}

// "E:" or "E", either case.
char ParseLetter(const std::string& word)
{
    // "e", "E:" and "e:" all give 'E'; "E:\" (three chars) and "1:" give 0. The unsigned char cast
    // keeps isalpha and toupper defined for non-ASCII bytes.
    if ((word.size() == 1 || (word.size() == 2 && word[1] == ':')) && std::isalpha(static_cast<unsigned char>(word[0])))
        return static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    return 0;
}

// On nullopt, only the error is written and `volume` is left as it was. Otherwise only the
// identity fields are copied, so the size, hash and monitoring fields keep their defaults.
bool Describe(const std::string& argument, const std::optional<platform::VolumeDescription>& found,
              VolumeToIndex* volume, std::string* error)
{
    if (!found)
    {
        *error = "unknown volume " + argument + " (orva-drive list shows the volumes)";
        return false;
    }
    // Keeps the spelling the user typed, e.g. "e:", for messages.
    volume->shown = argument;
    volume->volumeName = found->volumeName;
    volume->letter = found->letter;
    volume->serialNumber = found->serialNumber;
    return true;
}
} // namespace

// Detaches only the letters this object attached itself. Images that were already attached are
// never recorded, so they stay attached.
AttachedImages::~AttachedImages()
{
    for (char letter : m_letters)
        platform::DetachImage(letter);
}

char AttachedImages::Attach(const std::string& path, unsigned partition, std::string* error)
{
    // An image that is already attached keeps its letter and is not added to m_letters.
    if (const char attached = platform::AttachedImageLetter(path, partition); attached != 0)
        return attached;
    std::error_code failure;
    const std::string absolute = std::filesystem::absolute(path, failure).string();
    // For messages only: partition 2 of "disk.img" shows as "disk.img:2", and partition 0 as
    // "disk.img".
    const std::string shown = partition == 0 ? path : path + ":" + std::to_string(partition);
    // Letters are tried from C to Z in order. A taken letter moves on to the next one, and any
    // other failure ends the search at once with a message.
    for (char letter = 'C'; letter <= 'Z'; ++letter)
    {
        if (platform::AttachImage(letter, absolute, partition))
        {
            m_letters.push_back(letter);
            return letter;
        }
        // Read straight after AttachImage, before any other call can change the last error.
        const DWORD reason = GetLastError();
        if (reason == ERROR_ALREADY_EXISTS)
            continue;
        *error = "cannot read the image " + shown +
                 (reason == ERROR_UNRECOGNIZED_VOLUME ? ": no file system found in it"
                  : reason == ERROR_ACCESS_DENIED     ? ": permission denied"
                  : reason == ERROR_INVALID_PARAMETER ? ": no such partition in its partition table"
                                                      : ": " + std::to_string(reason));
        return 0;
    }
    *error = "cannot attach " + shown + ": every drive letter is taken (orva-drive detach frees one)";
    return 0;
}

bool VolumesFromSettings(const std::string& path, std::vector<VolumeToIndex>* volumes, std::string* error)
{
    // Zeroed, with one spare character, so a copy of at most MAX_PATH characters stays
    // null-terminated.
    WCHAR file[MAX_PATH + 1] = {};
    if (path.empty())
    {
        if (!GetSettingsFilePath(file))
        {
            *error = "the path of OrvaDesktop.ini in the current directory is too long";
            return false;
        }
    }
    else
    {
        const std::u16string wide = platform::ToUtf16(path);
        wide.copy(file, MAX_PATH);
    }
    const std::optional<std::string> linuxPath = platform::ToLinuxPath(file);
    const std::string shown = path.empty() ? "OrvaDesktop.ini" : path;
    if (!linuxPath || !std::filesystem::is_regular_file(*linuxPath))
    {
        *error = "settings file missing: " + shown + " (name volumes with --volume, or give --settings FILE)";
        return false;
    }
    // Builds one entry per settings section. The letter is looked up by volume name and stays 0
    // when that volume is not present now.
    for (const CVolumeSettings& settings : ReadVolumeList(file))
    {
        VolumeToIndex volume;
        volume.shown = platform::ToUtf8(settings.VolumeRootPath);
        volume.volumeName = settings.VolumeRootPath;
        if (const auto found = FindVolume(0, volume.volumeName))
            volume.letter = found->letter;
        volume.serialNumber = settings.SerialNumber;
        volume.maximumSize = static_cast<ULONGLONG>(settings.UsnMaximumSize);
        volume.allocationDelta = static_cast<ULONGLONG>(settings.UsnAllocationDelta);
        volume.initHash = settings.InitHash;
        volume.monitorChanges = settings.MonitorChanges;
        volumes->push_back(std::move(volume));
    }
    // Counts every entry in `volumes`, including any that were there before the call.
    if (volumes->empty())
    {
        *error = "no volumes in " + shown + " (VolumeCount is 0: run OrvaDesktop once, or use --volume)";
        return false;
    }
    return true;
}

bool VolumeFromArgument(const std::string& argument, AttachedImages& images, VolumeToIndex* volume,
                        std::string* error)
{
    // Tried in order: drive letter, then volume name, then image file. So an argument like "E" is
    // always taken as a drive letter, even when a file of that name exists.
    if (const char letter = ParseLetter(argument); letter != 0)
        return Describe(argument, FindVolume(letter, {}), volume, error);
    if (argument.starts_with("\\\\?\\Volume{"))
        return Describe(argument, FindVolume(0, platform::ToUtf16(argument)), volume, error);
    // A nullopt result is reported as a bad partition number.
    const std::optional<platform::ImageArgument> image = platform::ParseImageArgument(argument);
    if (!image)
    {
        *error = argument + ": partitions are numbered from 1";
        return false;
    }
    std::error_code failure;
    if (!std::filesystem::exists(image->path, failure))
    {
        *error = "unknown volume " + argument + ": no drive letter, volume name or file of that name";
        return false;
    }
    // On failure, Attach has already written the error. Otherwise the new letter is looked up
    // again to fill in the volume name and serial number.
    const char letter = images.Attach(image->path, image->partition, error);
    return letter != 0 && Describe(argument, FindVolume(letter, {}), volume, error);
}
} // namespace orva::search

#include "platform/VolumeChanges.h"

#include "VolumeTable.h"

#include <sys/stat.h>

std::optional<std::string> orva::platform::VolumeImageFile(std::u16string_view volumeName)
{
    const std::optional<volume::VolumeEntry> volume = volume::FindVolumeByName(volumeName);
    struct stat status = {};
    if (!volume || volume->scripted || !volume->deviceNumber.empty() ||
        ::stat(volume->description.source.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return volume->description.source;
}

std::string orva::platform::FileChangeStamp(const std::string& path)
{
    struct stat status = {};
    if (::stat(path.c_str(), &status) != 0)
        return {};
    auto time = [](const timespec& at)
    { return std::to_string(at.tv_sec) + "." + std::to_string(at.tv_nsec); };
    return std::to_string(status.st_size) + ":" + time(status.st_mtim) + ":" + time(status.st_ctim) + ":" +
           std::to_string(status.st_ino);
}

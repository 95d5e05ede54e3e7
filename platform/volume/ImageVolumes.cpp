// SPDX-License-Identifier: GPL-3.0-or-later
// The volumes of an image file: a raw volume image, or a whole-disk image whose MBR or
// GPT partition table holds one volume per partition.
#include "Probe.h"
#include "VolumeTable.h"

#include "platform/Paths.h"
#include "platform/Volume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orva::platform::volume
{
namespace
{
// One volume at offset and length within the image. MakeVolumeName gets the partition GUID, the
// file system's uuid, and a key built from the image path and partition number, such as
// "image:/data/disk.img:2". The drive is fixed and always readable, and the image path is its
// source.
VolumeEntry MakeImageVolume(const std::string& imagePath, const FileSystemProbe& probe, unsigned partition,
                            std::uint64_t offset, std::uint64_t length, const std::string& partitionGuid)
{
    VolumeEntry entry;
    entry.offset = offset;
    entry.length = length;
    VolumeDescription& description = entry.description;
    description.volumeName =
        MakeVolumeName(partitionGuid, probe.uuid, "image:" + imagePath + ":" + std::to_string(partition));
    description.driveType = DRIVE_FIXED;
    description.fileSystem = WindowsFileSystemName(probe);
    description.label = ToUtf16(probe.label);
    description.serialNumber = SerialFromUuid(probe);
    description.sizeBytes = length;
    description.source = imagePath;
    description.readable = true;
    return entry;
}
} // namespace

// Partition 0 first tries a file system spanning the whole image. Only when none is found does it
// list every partition whose file system is recognised. A nonzero partition skips the whole-image
// probe and keeps only the partition with that number. An image that cannot be opened, or is not a
// regular file, gives an empty list.
std::vector<VolumeEntry> ProbeImage(const std::string& imagePath, unsigned partition)
{
    std::vector<VolumeEntry> volumes;
    int fd = ::open(imagePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return volumes;
    struct stat status = {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
    {
        const auto imageSize = static_cast<std::uint64_t>(status.st_size);
        std::optional<FileSystemProbe> whole = partition == 0 ? ProbeFileSystem(fd, 0, 0) : std::nullopt;
        if (whole)
            volumes.push_back(MakeImageVolume(imagePath, *whole, 0, 0, imageSize, {}));
        else
            for (const PartitionProbe& entry : ProbePartitions(fd))
            {
                // With partition 2, only the entry numbered 2 is kept. A partition whose file
                // system is not recognised is left out, so the list can be empty even when the
                // partition table is read.
                if (partition != 0 && static_cast<unsigned>(entry.number) != partition)
                    continue;
                if (std::optional<FileSystemProbe> probe = ProbeFileSystem(fd, entry.offset, entry.length))
                    volumes.push_back(MakeImageVolume(imagePath, *probe, static_cast<unsigned>(entry.number),
                                                      entry.offset, entry.length, entry.guid));
            }
    }
    ::close(fd);
    // The descriptor is closed before returning; each entry keeps only the image path, offset and
    // length, so later readers reopen the image.
    return volumes;
}
} // namespace orva::platform::volume

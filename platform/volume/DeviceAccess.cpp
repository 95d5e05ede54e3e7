// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceAccess.h"

#include "UDisks.h"

#include "ntfs/NtfsVolume.h"
#include "platform/DeviceAccess.h"
#include "platform/LastError.h"
#include "platform/Paths.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace orva::platform::volume
{
namespace
{
// Process-wide state behind OpenVolumeSource. It holds descriptors that udisks2 handed out, which
// stay open and are duplicated for each caller, and the refusals udisks2 gave. Until Reset,
// udisks2 is asked at most once per device path.
struct KeptAccess
{
    // Held while udisks2 is asked, so one device is never asked for twice at once.
    std::mutex lock;
    DirectOpenRefusal refusesDirectOpen = nullptr; // Guarded by lock.
    std::map<std::string, int> descriptors;        // Guarded by lock. By device path.
    std::map<std::string, std::string> refusals;   // Guarded by lock. By device path.
    // Keyed by the lowered volume name, so VolumeReadRefusal finds a message whatever the ASCII
    // case of the name it is given.
    std::map<std::u16string, std::string> volumes; // Guarded by lock. Refusal texts by volume name.

    ~KeptAccess() { Reset(); }
    // Closes every kept descriptor and forgets all answers. It is called at exit and whenever the
    // direct-open predicate changes.
    void Reset()
    {
        for (const auto& [path, fd] : descriptors)
            ::close(fd);
        descriptors.clear();
        refusals.clear();
        volumes.clear();
    }
};

KeptAccess& Kept()
{
    // Built on first use under C++ static-initialisation rules; its destructor closes the kept
    // descriptors at exit.
    static KeptAccess kept;
    return kept;
}

// Only ASCII A to Z are folded; every other character stays as it is.
std::u16string Lowered(std::u16string_view name)
{
    std::u16string lowered(name);
    for (char16_t& c : lowered)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return lowered;
}

std::string RefusalMessage(const VolumeEntry& volume, const std::string& why)
{
    const VolumeDescription& description = volume.description;
    // A volume with letter 'E' starts the name with "E: "; a volume without a letter (0) has no
    // such prefix.
    std::string name = description.letter != 0 ? std::string{description.letter, ':'} + " " : "";
    name += ToUtf8(description.volumeName) + " (" + description.source;
    if (!description.label.empty())
        name += ", \"" + ToUtf8(description.label) + "\"";
    name += ")";
    return "cannot read volume " + name +
           ": no permission to open the device node (root or the disk group may), and " + why +
           ". To index it: authorise the access when asked (start again to be asked again), run as "
           "root, or index an image of the partition (orva-drive attach X: IMAGE).";
}

// A block device the user may not open: asked of udisks2 once, the answer kept.
int OpenThroughKeptUDisks(const VolumeEntry& volume, KeptAccess& kept, DWORD* error)
{
    const std::string& path = volume.description.source;
    auto found = kept.descriptors.find(path);
    // A path that already has a kept refusal is not asked again; kept.refusals[path] below then
    // yields that earlier text.
    if (found == kept.descriptors.end() && kept.refusals.count(path) == 0)
    {
        UDisksAnswer answer = OpenThroughUDisks(path);
        if (answer.fd >= 0)
            found = kept.descriptors.emplace(path, answer.fd).first;
        else
            kept.refusals[path] = RefusalText(answer);
    }
    if (found == kept.descriptors.end())
    {
        // Recorded so that VolumeReadRefusal can explain the ERROR_ACCESS_DENIED returned here.
        kept.volumes[Lowered(volume.description.volumeName)] = RefusalMessage(volume, kept.refusals[path]);
        *error = ERROR_ACCESS_DENIED;
        return -1;
    }
    // A later success clears the explanation, so a stale refusal is not reported for a volume that
    // now opens.
    kept.volumes.erase(Lowered(volume.description.volumeName));
    // The caller gets a close-on-exec duplicate numbered 3 or above. Closing it leaves the kept
    // descriptor open for the next open of the same device.
    const int fd = ::fcntl(found->second, F_DUPFD_CLOEXEC, 3);
    if (fd < 0)
        *error = ErrorFromErrno(errno);
    return fd;
}
} // namespace

int OpenVolumeSource(const VolumeEntry& volume, DWORD* error)
{
    const std::string& path = volume.description.source;
    KeptAccess& kept = Kept();
    std::lock_guard guard(kept.lock);
    // When the predicate refuses the path, the direct open is skipped and only udisks2 is tried.
    const bool refused = kept.refusesDirectOpen != nullptr && kept.refusesDirectOpen(path);
    if (!refused)
    {
        // Read-only whatever access was asked: nothing is ever written to a volume.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
            return fd;
        const int openErrno = errno;
        struct stat status = {};
        // Only a permission failure on a block device falls through to udisks2. Any other errno,
        // an image file, or a failed stat reports the open's own error.
        if ((openErrno != EACCES && openErrno != EPERM) || ::stat(path.c_str(), &status) != 0 ||
            !S_ISBLK(status.st_mode))
        {
            *error = ErrorFromErrno(openErrno);
            return -1;
        }
    }
    return OpenThroughKeptUDisks(volume, kept, error);
}

std::unique_ptr<ntfs::NtfsVolume> OpenNtfsVolume(const VolumeEntry& volume, DWORD* error, int fd)
{
    // A descriptor given by the caller is used as is, and NtfsVolume::Open takes ownership of it.
    if (fd < 0)
        fd = OpenVolumeSource(volume, error);
    if (fd < 0)
        return nullptr;
    return ntfs::NtfsVolume::Open(fd, volume.offset, volume.length, error);
}
} // namespace orva::platform::volume

std::string orva::platform::VolumeReadRefusal(std::u16string_view volumeName)
{
    auto& kept = volume::Kept();
    std::lock_guard guard(kept.lock);
    auto found = kept.volumes.find(volume::Lowered(volumeName));
    // An empty string means no refusal is recorded under that name.
    return found == kept.volumes.end() ? std::string() : found->second;
}

void orva::platform::SetDirectOpenRefusal(DirectOpenRefusal refuses)
{
    auto& kept = volume::Kept();
    std::lock_guard guard(kept.lock);
    // Answers obtained under the previous predicate are dropped, so the new one applies from the
    // next open.
    kept.Reset();
    kept.refusesDirectOpen = refuses;
}

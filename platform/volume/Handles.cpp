// SPDX-License-Identifier: GPL-3.0-or-later
#include "Handles.h"

#include "ntfs/NtfsVolume.h"

#include <cstdint>
#include <map>
#include <unistd.h>

namespace orva::platform::volume
{
namespace
{
// A single process-wide table. Handle values start at 0x100 and are never handed out twice, so a
// closed handle is not found again.
struct HandleTable
{
    std::mutex lock;
    std::uintptr_t nextValue = 0x100;                                // Guarded by lock.
    std::map<std::uintptr_t, std::shared_ptr<HandleObject>> objects; // Guarded by lock.
};

HandleTable& Table()
{
    static HandleTable table;
    return table;
}

// Provided volumes are told of each handle made and destroyed. The +1 and -1 come in pairs from
// the constructors and destructors below.
void CountProvidedHandle(const VolumeEntry& volume, int delta)
{
    if (volume.provided)
        volume.provided->HandleCounted(delta);
}
} // namespace

VolumeDevice::VolumeDevice(VolumeEntry entry, int sourceFd) : volume(std::move(entry)), fd(sourceFd)
{
    CountProvidedHandle(volume, +1);
}

VolumeDevice::~VolumeDevice()
{
    // fd is -1 for a provided volume, or once the NTFS reader has taken the descriptor, so only a
    // descriptor the device still owns is closed.
    if (fd >= 0)
        ::close(fd);
    CountProvidedHandle(volume, -1);
}

VolumeEntryHandle::VolumeEntryHandle(VolumeEntry entry, const BY_HANDLE_FILE_INFORMATION& info)
    : volume(std::move(entry)), information(info)
{
    CountProvidedHandle(volume, +1);
}

VolumeEntryHandle::~VolumeEntryHandle()
{
    CountProvidedHandle(volume, -1);
}

OpenFile::~OpenFile()
{
    ::close(fd);
}

HANDLE InsertHandle(std::shared_ptr<HandleObject> object)
{
    HandleTable& table = Table();
    std::lock_guard guard(table.lock);
    // Multiples of 4, as Windows hands them out; values are not reused.
    const std::uintptr_t value = table.nextValue;
    // The first handle is 0x100, the next 0x104, and so on.
    table.nextValue += 4;
    table.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<HandleObject> FindHandle(HANDLE handle)
{
    HandleTable& table = Table();
    std::lock_guard guard(table.lock);
    auto found = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    // A shared owner is returned, so the object outlives a concurrent CloseHandle while the caller
    // uses it.
    return found == table.objects.end() ? nullptr : found->second;
}

bool RemoveHandle(HANDLE handle, bool (*accept)(const HandleObject&))
{
    std::shared_ptr<HandleObject> removed;
    {
        HandleTable& table = Table();
        std::lock_guard guard(table.lock);
        auto found = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
        // accept runs under the lock; when it refuses, the entry stays and false is returned.
        if (found == table.objects.end() || !accept(*found->second))
            return false;
        removed = std::move(found->second);
        table.objects.erase(found);
    }
    // The object goes (closing its file) outside the table's lock.
    return true;
}
} // namespace orva::platform::volume

// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a volume may have changed, watched at next to no cost while nothing changes.
//
// A VolumeWatch is one way of watching one volume. WatchVolume picks the way per kind of
// volume, and VolumeChangeMonitor runs the watches of several volumes on a thread of its
// own and says which volumes changed once their changes have settled. The engine can
// only rebuild, so a caller rebuilds what changed (or everything) when told.
//
// The ways, and why each:
//
// - A volume Linux has mounted (ntfs3, ntfs-3g; its mount point from mountinfo): the
//   kernel knows every change made through the mount, whoever makes it, so events are
//   asked for and nothing is polled. Where the process may (CAP_SYS_ADMIN) and the file
//   system gives file handles, one fanotify filesystem mark covers the whole volume,
//   folders created later included (WatchFileSystemOf). Otherwise inotify watches every
//   folder of the mount, and each folder created later (WatchFolderTree); inotify
//   watches are counted against fs.inotify.max_user_watches, for all of the user's
//   processes. Folders beyond that limit are checked by their modification times every
//   30 seconds instead (a folder's time changes when an entry is created, renamed or
//   deleted in it), and the description says how many.
//
// - An image file (a volume that is not mounted): its change stamp (size, modification
//   and status-change time, inode) read with one stat four times a second, so a
//   rewrite in place, an append and a replacement by rename all show (WatchImageFile).
//
// - A block device that is not mounted: no event exists for what another system writes
//   to a device. Every 2 seconds the MFT records that change with every NTFS writer are
//   read raw (a few KiB, WatchNtfsStructures): $MFT (its record grows with the table,
//   its update sequence number moves with each write of it), $LogFile and $Volume
//   (rewritten when a writer mounts the volume or checkpoints its log), and the record
//   of $Extend\$UsnJrnl, whose $J size is the journal's NextUsn and grows with every
//   change Windows makes. Nothing is parsed but the boot sector.
//
// - Provided volumes (VolumeProvider.h) and volumes that cannot be read are not watched
//   (null).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orva::platform
{
class VolumeWatch
{
public:
    virtual ~VolumeWatch() = default;
    // How the volume is watched, in a few words ("fanotify filesystem mark on /media/win").
    virtual std::string Description() const = 0;
    // A descriptor that turns readable when something happened; -1 for a watch that is
    // only polled.
    virtual int EventDescriptor() const { return -1; }
    // How long the watch may go without a Check; zero when it waits for its descriptor
    // alone.
    virtual std::chrono::milliseconds PollInterval() const = 0;
    // Takes what arrived, or a new stamp: true when the volume may have changed since the
    // last Check (or since the watch was made).
    virtual bool Check() = 0;
};

// The watch of the volume `volumeName`, chosen as above; null when it is not watched.
std::unique_ptr<VolumeWatch> WatchVolume(std::u16string_view volumeName);

// The single ways, for WatchVolume and for tests. Each returns null when the way cannot
// be had for the volume or folder given.
std::unique_ptr<VolumeWatch> WatchFileSystemOf(const std::string& mountPoint);
// At most `watchLimit` inotify watches are taken (the kernel's limit may stop it first).
std::unique_ptr<VolumeWatch> WatchFolderTree(const std::string& mountPoint, std::size_t watchLimit = SIZE_MAX);
std::unique_ptr<VolumeWatch> WatchImageFile(const std::string& path);
std::unique_ptr<VolumeWatch> WatchNtfsStructures(std::u16string_view volumeName);

// The watches of several volumes, checked on a thread of its own from construction to
// destruction. A change is reported once it has settled: when nothing further changed
// for half a second, or 2 seconds after it was first seen while changes go on, so a
// change is reported within 2.5 seconds of being seen and a long copy does not hold
// the report back. `changed` runs on the monitor's thread with the names of the volumes
// that changed; it must not destroy the monitor.
class VolumeChangeMonitor
{
public:
    using Changed = std::function<void(const std::vector<std::u16string>& volumeNames)>;

    struct Watched
    {
        std::u16string volumeName;
        std::unique_ptr<VolumeWatch> watch;
    };

    VolumeChangeMonitor(std::vector<Watched> watches, Changed changed);
    ~VolumeChangeMonitor();
    VolumeChangeMonitor(const VolumeChangeMonitor&) = delete;
    VolumeChangeMonitor& operator=(const VolumeChangeMonitor&) = delete;

private:
    struct State;
    std::unique_ptr<State> m_state;
};
} // namespace orva::platform

// SPDX-License-Identifier: GPL-3.0-or-later
// Watching a mounted volume through the kernel: one fanotify filesystem mark, or inotify
// on every folder (VolumeChanges.h says when which).
#include "platform/VolumeChanges.h"

#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

namespace orva::platform
{
namespace
{
using std::chrono::milliseconds;

// Reads every pending event of the non-blocking descriptor `fd`; whether there was any.
bool DrainEvents(int fd)
{
    alignas(8) char buffer[16384];
    bool any = false;
    while (::read(fd, buffer, sizeof buffer) > 0)
        any = true;
    return any;
}

// Names, sizes and times are what the index holds: entries created, deleted, renamed or
// moved, files written and closed, attributes (times) changed.
constexpr std::uint64_t kFanotifyMask =
    FAN_CREATE | FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO | FAN_CLOSE_WRITE | FAN_ATTRIB | FAN_ONDIR;

class FanotifyWatch final : public VolumeWatch
{
public:
    FanotifyWatch(int fd, std::string mountPoint) : m_fd(fd), m_mountPoint(std::move(mountPoint)) {}
    ~FanotifyWatch() override { ::close(m_fd); }

    std::string Description() const override { return "fanotify filesystem mark on " + m_mountPoint; }
    int EventDescriptor() const override { return m_fd; }
    milliseconds PollInterval() const override { return milliseconds::zero(); }
    // Events with file identifiers carry no open descriptor, so there is nothing to close.
    bool Check() override { return DrainEvents(m_fd); }

private:
    int m_fd;
    std::string m_mountPoint;
};

constexpr std::uint32_t kInotifyMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                       IN_ATTRIB | IN_DELETE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

class InotifyWatch final : public VolumeWatch
{
public:
    InotifyWatch(int fd, std::string mountPoint, std::size_t watchLimit)
        : m_fd(fd), m_mountPoint(std::move(mountPoint)), m_watchLimit(watchLimit)
    {
        struct stat status = {};
        if (::stat(m_mountPoint.c_str(), &status) == 0)
            m_device = status.st_dev;
        AddTree(m_mountPoint);
        m_beyondStamp = BeyondLimitStamp();
    }
    ~InotifyWatch() override { ::close(m_fd); }

    bool Watching() const { return !m_folders.empty(); }

    std::string Description() const override
    {
        std::string text = "inotify on " + std::to_string(m_folders.size()) + " folders of " + m_mountPoint;
        if (!m_beyondLimit.empty())
            text += " (watch limit reached: " + std::to_string(m_beyondLimit.size()) +
                    " more folders checked by their times every 30 s)";
        return text;
    }
    int EventDescriptor() const override { return m_fd; }
    milliseconds PollInterval() const override
    {
        return m_beyondLimit.empty() ? milliseconds::zero() : milliseconds(30000);
    }

    bool Check() override
    {
        bool changed = ReadEvents();
        if (!m_beyondLimit.empty())
        {
            std::string stamp = BeyondLimitStamp();
            changed = changed || stamp != m_beyondStamp;
            m_beyondStamp = std::move(stamp);
        }
        return changed;
    }

private:
    int m_fd;
    std::string m_mountPoint;
    std::size_t m_watchLimit;
    dev_t m_device = 0;
    std::map<int, std::string> m_folders; // watch descriptor -> folder
    std::vector<std::string> m_beyondLimit;
    std::string m_beyondStamp;

    // Watches `folder` and every folder below it on the same file system, while watches
    // can be had; the rest is kept for the check by times.
    void AddTree(const std::string& folder)
    {
        std::vector<std::string> pending{folder};
        while (!pending.empty())
        {
            std::string current = std::move(pending.back());
            pending.pop_back();
            struct stat status = {};
            if (::lstat(current.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_dev != m_device)
                continue;
            if (!AddWatch(current))
                m_beyondLimit.push_back(current);
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(
                     current, std::filesystem::directory_options::skip_permission_denied, error))
                if (entry.is_directory(error) && !entry.is_symlink(error))
                    pending.push_back(entry.path().string());
        }
    }

    bool AddWatch(const std::string& folder)
    {
        if (m_folders.size() >= m_watchLimit || !m_beyondLimit.empty())
            return false;
        const int wd = ::inotify_add_watch(m_fd, folder.c_str(), kInotifyMask);
        if (wd < 0)
            return errno != ENOSPC; // a folder that went away needs no check
        m_folders[wd] = folder;
        return true;
    }

    // Reads the pending events, watching folders created or moved in; whether any
    // told of a change.
    bool ReadEvents()
    {
        alignas(inotify_event) char buffer[16384];
        bool changed = false;
        for (ssize_t length; (length = ::read(m_fd, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < length;)
            {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if ((event->mask & IN_IGNORED) != 0)
                {
                    m_folders.erase(event->wd);
                    continue;
                }
                changed = true;
                const auto folder = m_folders.find(event->wd);
                if ((event->mask & IN_ISDIR) != 0 && (event->mask & (IN_CREATE | IN_MOVED_TO)) != 0 &&
                    folder != m_folders.end() && event->len > 0)
                    AddTree(folder->second + "/" + event->name);
            }
        return changed;
    }

    // The modification times of the folders beyond the limit, one after another.
    std::string BeyondLimitStamp() const
    {
        std::string stamp;
        for (const std::string& folder : m_beyondLimit)
        {
            struct stat status = {};
            if (::stat(folder.c_str(), &status) == 0)
                stamp += std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
            stamp += ';';
        }
        return stamp;
    }
};
} // namespace

std::unique_ptr<VolumeWatch> WatchFileSystemOf(const std::string& mountPoint)
{
    // File identifiers with the folder and name: the kind of report that creations,
    // deletions and renames need.
    const int fd = ::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_DFID_NAME,
                                   O_RDONLY | O_CLOEXEC | O_LARGEFILE);
    if (fd < 0)
        return nullptr;
    if (::fanotify_mark(fd, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, kFanotifyMask, AT_FDCWD, mountPoint.c_str()) != 0)
    {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<FanotifyWatch>(fd, mountPoint);
}

std::unique_ptr<VolumeWatch> WatchFolderTree(const std::string& mountPoint, std::size_t watchLimit)
{
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return nullptr;
    auto watch = std::make_unique<InotifyWatch>(fd, mountPoint, watchLimit);
    if (!watch->Watching())
        return nullptr;
    return watch;
}
} // namespace orva::platform

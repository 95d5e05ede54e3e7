// SPDX-License-Identifier: GPL-3.0-or-later
// Which watch a volume gets, the image file's change stamp, and the monitor's thread
// (VolumeChanges.h says why each way).
#include "platform/VolumeChanges.h"

#include "VolumeTable.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <thread>

namespace orva::platform
{
namespace
{
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A text that differs whenever the file may have changed; empty when it cannot be read.
std::string FileChangeStamp(const std::string& path)
{
    // Zero-initialised so that nothing is left unset when stat fails.
    struct stat status = {};
    if (::stat(path.c_str(), &status) != 0)
        return {};
    auto time = [](const timespec& at) { return std::to_string(at.tv_sec) + "." + std::to_string(at.tv_nsec); };
    // Size, modification and status-change times to the nanosecond, and the inode: a file replaced
    // by a rename gets a new inode even when its size and times match. A 4096-byte file stamps as
    // "4096:<mtime>:<ctime>:<inode>".
    return std::to_string(status.st_size) + ":" + time(status.st_mtim) + ":" + time(status.st_ctim) + ":" +
           std::to_string(status.st_ino);
}

class ImageFileWatch final : public VolumeWatch
{
public:
    // The stamp is taken at construction, so the first Check reports only changes made after the
    // watch existed.
    explicit ImageFileWatch(std::string path) : m_path(std::move(path)), m_stamp(FileChangeStamp(m_path)) {}

    std::string Description() const override { return "change time of the image file " + m_path; }
    // A nonzero interval makes this a polled watch: NextWake schedules it and CheckDue looks at it
    // when due.
    milliseconds PollInterval() const override { return milliseconds(250); }
    bool Check() override
    {
        // A file that vanishes stamps empty, which differs from its last stamp, so the removal
        // counts as one change, and its return counts as another.
        std::string stamp = FileChangeStamp(m_path);
        const bool changed = stamp != m_stamp;
        // Keeping the new stamp makes each change report once.
        m_stamp = std::move(stamp);
        return changed;
    }

private:
    std::string m_path;
    std::string m_stamp;
};

bool IsRegularFile(const std::string& path)
{
    struct stat status = {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}
} // namespace

std::unique_ptr<VolumeWatch> WatchImageFile(const std::string& path)
{
    // Missing paths, folders and device nodes get null, so WatchVolume can try another kind of
    // watch.
    if (!IsRegularFile(path))
        return nullptr;
    return std::make_unique<ImageFileWatch>(path);
}

std::unique_ptr<VolumeWatch> WatchVolume(std::u16string_view volumeName)
{
    const std::optional<volume::VolumeEntry> volume = volume::FindVolumeByName(volumeName);
    // Provider-supplied volumes (`provided` set) and unknown names get no watch.
    if (!volume || volume->provided)
        return nullptr;
    // The first mount point's file-system watch is tried first, then a folder-tree watch. When
    // both fail, a mounted volume still falls through to the checks below.
    if (!volume->description.mountPoints.empty())
    {
        const std::string& mountPoint = volume->description.mountPoints.front();
        if (std::unique_ptr<VolumeWatch> watch = WatchFileSystemOf(mountPoint))
            return watch;
        if (std::unique_ptr<VolumeWatch> watch = WatchFolderTree(mountPoint))
            return watch;
    }
    // A volume with no device number whose source is a regular file is an image file. Anything
    // else gets the NTFS-structure watch by name.
    if (volume->deviceNumber.empty() && IsRegularFile(volume->description.source))
        return WatchImageFile(volume->description.source);
    return WatchNtfsStructures(volumeName);
}

// How the monitor's thread goes: it sleeps in poll() on the event descriptors and a stop
// descriptor until the next polled watch is due or a pending change settles.
struct VolumeChangeMonitor::State
{
    // nextCheck is when a polled watch is next due. firstSeen and lastSeen bound a pending change
    // while it settles.
    struct Entry
    {
        Watched watched;
        Clock::time_point nextCheck;
        std::optional<Clock::time_point> firstSeen; // a change not reported yet
        Clock::time_point lastSeen;
    };

    // A pending change is reported after 500 ms with no further change, or at most 2000 ms after
    // it was first seen. A volume that keeps changing is therefore still reported every two
    // seconds.
    static constexpr milliseconds kQuiet{500};
    static constexpr milliseconds kLongest{2000};
    // While a change is pending, polled watches are looked at this often, so that the
    // quiet half second is seen.
    static constexpr milliseconds kPendingPoll{250};

    std::vector<Entry> entries;
    Changed changed;
    // An eventfd. The destructor writes to it to wake poll and end the thread.
    int stop = -1;
    std::thread thread;

    void Run();
    Clock::time_point NextWake() const;
    void CheckDue(const std::vector<pollfd>& descriptors, Clock::time_point now);
    std::vector<std::u16string> TakeSettled(Clock::time_point now);
};

VolumeChangeMonitor::VolumeChangeMonitor(std::vector<Watched> watches, Changed changed)
    : m_state(std::make_unique<State>())
{
    const Clock::time_point now = Clock::now();
    // Entries with a null watch are dropped. The list is fixed from here on, because Run pairs
    // entries[i] with descriptors[i + 1].
    for (Watched& watched : watches)
        if (watched.watch)
        {
            // The first poll comes one interval after construction. lastSeen is only read once
            // firstSeen is set.
            const Clock::time_point firstCheck = now + watched.watch->PollInterval();
            m_state->entries.push_back({std::move(watched), firstCheck, std::nullopt, now});
        }
    m_state->changed = std::move(changed);
    m_state->stop = ::eventfd(0, EFD_CLOEXEC);
    // The thread keeps a raw State pointer. The destructor joins it before m_state is destroyed,
    // so State outlives the thread.
    m_state->thread = std::thread([state = m_state.get()] { state->Run(); });
}

VolumeChangeMonitor::~VolumeChangeMonitor()
{
    const std::uint64_t one = 1;
    // Writing 1 makes the eventfd readable. Run sees POLLIN on descriptors[0] and returns, which
    // lets join finish.
    [[maybe_unused]] const ssize_t written = ::write(m_state->stop, &one, sizeof one);
    m_state->thread.join();
    ::close(m_state->stop);
}

Clock::time_point VolumeChangeMonitor::State::NextWake() const
{
    // max stands for nothing due; Run then polls without a timeout.
    Clock::time_point wake = Clock::time_point::max();
    for (const Entry& entry : entries)
    {
        // Watches with a zero interval wake the thread only through their descriptor, so they add
        // no deadline.
        if (entry.watched.watch->PollInterval() > milliseconds::zero())
            wake = std::min(wake, entry.nextCheck);
        // With changes seen at 0 ms and 300 ms, the deadlines are 800 and 2000, so the wake is at
        // 800 ms.
        if (entry.firstSeen)
            wake = std::min({wake, entry.lastSeen + kQuiet, *entry.firstSeen + kLongest});
    }
    return wake;
}

void VolumeChangeMonitor::State::CheckDue(const std::vector<pollfd>& descriptors, Clock::time_point now)
{
    for (size_t i = 0; i < entries.size(); ++i)
    {
        Entry& entry = entries[i];
        VolumeWatch& watch = *entry.watched.watch;
        // Index 0 is the stop descriptor, so entry i's descriptor sits at i + 1.
        const bool signalled = (descriptors[i + 1].revents & POLLIN) != 0;
        const milliseconds interval = watch.PollInterval();
        // A watch is checked when its descriptor signalled, or when it is polled and due. An
        // event-only watch that did not signal is skipped.
        if (!signalled && (interval == milliseconds::zero() || now < entry.nextCheck))
            continue;
        if (watch.Check())
        {
            // What the volume table probed of the volume (its serial number, for one) may
            // be out of date now.
            volume::InvalidateVolumes();
            if (!entry.firstSeen)
                entry.firstSeen = now;
            entry.lastSeen = now;
        }
        // While a change is pending, the interval is cut to at most 250 ms: a 1000 ms watch is
        // looked at every 250 ms until its change settles.
        if (interval > milliseconds::zero())
            entry.nextCheck = now + (entry.firstSeen ? std::min(interval, kPendingPoll) : interval);
    }
}

std::vector<std::u16string> VolumeChangeMonitor::State::TakeSettled(Clock::time_point now)
{
    std::vector<std::u16string> settled;
    // The same two deadlines as NextWake, so a wake at a deadline always finds the entry settled.
    for (Entry& entry : entries)
        if (entry.firstSeen && (now >= entry.lastSeen + kQuiet || now >= *entry.firstSeen + kLongest))
        {
            settled.push_back(entry.watched.volumeName);
            // Clearing firstSeen makes the next change start a new window.
            entry.firstSeen.reset();
        }
    return settled;
}

void VolumeChangeMonitor::State::Run()
{
    std::vector<pollfd> descriptors{{stop, POLLIN, 0}};
    for (const Entry& entry : entries)
        descriptors.push_back({entry.watched.watch->EventDescriptor(), POLLIN, 0});
    for (;;)
    {
        const Clock::time_point wake = NextWake();
        int timeout = -1;
        if (wake != Clock::time_point::max())
        {
            // ceil keeps poll from waking just before the deadline. A passed deadline clamps to 0
            // (poll at once), and the one-minute cap keeps the value within int; the loop
            // recomputes after each wake.
            const auto left = std::chrono::ceil<milliseconds>(wake - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, 60000));
        }
        for (pollfd& descriptor : descriptors)
            descriptor.revents = 0;
        // Any poll error other than EINTR ends the thread silently. After EINTR the revents are
        // still zero, so only due polled watches are checked.
        if (::poll(descriptors.data(), descriptors.size(), timeout) < 0 && errno != EINTR)
            return;
        // Stop is tested before any watch, so changed is not called once destruction has begun.
        if ((descriptors[0].revents & POLLIN) != 0)
            return;
        const Clock::time_point now = Clock::now();
        CheckDue(descriptors, now);
        // changed runs on the monitor's thread, once per pass, with every volume that settled in
        // that pass.
        if (std::vector<std::u16string> settled = TakeSettled(now); !settled.empty())
            changed(settled);
    }
}
} // namespace orva::platform

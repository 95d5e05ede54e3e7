// SPDX-License-Identifier: GPL-3.0-or-later
// Watching volumes for changes: a folder standing in for a mounted volume (fanotify
// filesystem mark, inotify on every folder, inotify beyond its watch limit), an image
// found mounted there through a mount table fixture, an unmounted image polled by its
// MFT records while ntfscp writes into it, and the monitor's settling.
#include "RunCommand.h"
#include "TempFolders.h"

#include "platform/DriveMap.h"
#include "platform/VolumeChanges.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <fcntl.h>

using namespace orva::platform;
namespace fs = std::filesystem;

namespace
{
void WriteFile(const fs::path& path, const std::string& text = "x")
{
    std::ofstream(path) << text;
}

// The steps that must each show on a mounted volume, done in `root`.
struct Step
{
    const char* name;
    std::function<void(const fs::path& root)> run;
};
const std::vector<Step> kSteps = {
    {"file created", [](const fs::path& root) { WriteFile(root / "new.txt"); }},
    {"file renamed", [](const fs::path& root) { fs::rename(root / "new.txt", root / "sub" / "moved.txt"); }},
    {"file deleted", [](const fs::path& root) { fs::remove(root / "sub" / "moved.txt"); }},
    {"folder created", [](const fs::path& root) { fs::create_directory(root / "made"); }},
    {"file created in a new folder", [](const fs::path& root) { WriteFile(root / "made" / "inner.txt"); }},
    {"file in a deep folder written", [](const fs::path& root) { WriteFile(root / "sub" / "deep" / "old.txt", "yz"); }},
};

fs::path MakeTree(const fs::path& root)
{
    fs::create_directories(root / "sub" / "deep");
    WriteFile(root / "sub" / "deep" / "old.txt");
    return root;
}

// Every step shows; with `idleChecked`, nothing shows while nothing changes.
void ExpectEveryStepSeen(VolumeWatch& watch, const fs::path& root, bool idleChecked)
{
    if (idleChecked)
    {
        EXPECT_FALSE(watch.Check()) << watch.Description();
    }
    for (const Step& step : kSteps)
    {
        step.run(root);
        EXPECT_TRUE(watch.Check()) << step.name << " through the " << watch.Description();
        if (idleChecked)
        {
            EXPECT_FALSE(watch.Check()) << "after " << step.name;
        }
    }
}

// An NTFS image made by orva-mkimage, attached under `letter`; its volume name.
std::u16string AttachImage(const fs::path& image, char letter, const std::string& extra = {})
{
    const fs::path list = image.string() + ".list";
    WriteFile(list, "docs/\t0\t0\ndocs/plan.txt\t5\t0\n");
    std::string output;
    EXPECT_EQ(RunCommand(std::string(ORVA_MKIMAGE) + " " + extra + " --from-list " + list.string() + " " +
                             image.string(),
                         &output),
              0)
        << output;
    EXPECT_TRUE(orva::platform::AttachImage(letter, image.string(), 0));
    for (const VolumeDescription& volume : ListVolumes())
        if (volume.letter == letter)
            return volume.volumeName;
    return {};
}

// A monitor whose reports the test waits for.
class Reports
{
public:
    VolumeChangeMonitor::Changed Callback()
    {
        return [this](const std::vector<std::u16string>& names)
        {
            std::lock_guard lock(m_lock);
            m_reports.push_back(names);
            m_arrived.notify_all();
        };
    }
    // Waits up to `limit` for report number `count`.
    bool WaitFor(size_t count, std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_lock);
        return m_arrived.wait_for(lock, limit, [&] { return m_reports.size() >= count; });
    }
    size_t Count()
    {
        std::lock_guard lock(m_lock);
        return m_reports.size();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::vector<std::vector<std::u16string>> m_reports;
};
} // namespace

TEST(VolumeChanges, InotifyOnEveryFolderSeesEachChange)
{
    TempFolders folders;
    const fs::path root = MakeTree(folders.Root() / "mnt");
    std::unique_ptr<VolumeWatch> watch = WatchFolderTree(root.string());
    ASSERT_NE(watch, nullptr);
    EXPECT_EQ(watch->Description(), "inotify on 3 folders of " + root.string());
    EXPECT_EQ(watch->PollInterval(), std::chrono::milliseconds::zero());
    ExpectEveryStepSeen(*watch, root, /*idleChecked=*/true);
}

// Beyond the watch limit the folders left over are checked by their times.
TEST(VolumeChanges, FoldersBeyondTheWatchLimitAreCheckedByTheirTimes)
{
    TempFolders folders;
    const fs::path root = MakeTree(folders.Root() / "mnt");
    std::unique_ptr<VolumeWatch> watch = WatchFolderTree(root.string(), /*watchLimit=*/1);
    ASSERT_NE(watch, nullptr);
    EXPECT_EQ(watch->Description(), "inotify on 1 folders of " + root.string() +
                                         " (watch limit reached: 2 more folders checked by their times every 30 s)");
    EXPECT_EQ(watch->PollInterval(), std::chrono::seconds(30));
    EXPECT_FALSE(watch->Check());
    WriteFile(root / "sub" / "deep" / "unwatched.txt");
    EXPECT_TRUE(watch->Check());
    EXPECT_FALSE(watch->Check());
    fs::remove(root / "sub" / "deep" / "unwatched.txt");
    EXPECT_TRUE(watch->Check());
}

// A filesystem mark sees the whole file system, which here others write to as well:
// only that each step shows is checked. It needs CAP_SYS_ADMIN.
TEST(VolumeChanges, FanotifyFilesystemMarkSeesEachChange)
{
    TempFolders folders;
    const fs::path root = MakeTree(folders.Root() / "mnt");
    std::unique_ptr<VolumeWatch> watch = WatchFileSystemOf(root.string());
    if (watch == nullptr)
        GTEST_SKIP() << "no fanotify filesystem mark for this process (CAP_SYS_ADMIN)";
    EXPECT_EQ(watch->Description(), "fanotify filesystem mark on " + root.string());
    ExpectEveryStepSeen(*watch, root, /*idleChecked=*/false);
}

// An image the mount table shows mounted on a folder is watched through the mount, and
// the monitor reports a change there within the limit; nothing while nothing changes.
TEST(VolumeChanges, MountedVolumeFromTheMountTableIsWatchedThroughItsMount)
{
    TempFolders folders;
    const fs::path image = folders.Root() / "mounted.img";
    const fs::path mountPoint = MakeTree(folders.Root() / "mnt");
    const fs::path mountInfo = folders.Root() / "mountinfo";
    WriteFile(mountInfo, "36 25 0:99 / " + mountPoint.string() + " rw,relatime - fuseblk " + image.string() +
                             " rw,user_id=0\n");
    ::setenv("ORVA_MOUNTINFO", mountInfo.c_str(), 1);
    const std::u16string volumeName = AttachImage(image, 'M');
    std::unique_ptr<VolumeWatch> watch = WatchVolume(volumeName);
    ASSERT_NE(watch, nullptr);
    const std::string how = watch->Description();
    EXPECT_TRUE(how == "fanotify filesystem mark on " + mountPoint.string() ||
                how == "inotify on 3 folders of " + mountPoint.string())
        << how;

    Reports reports;
    std::vector<VolumeChangeMonitor::Watched> watches;
    watches.push_back({volumeName, std::move(watch)});
    VolumeChangeMonitor monitor(std::move(watches), reports.Callback());
    if (how.starts_with("inotify"))
    {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_EQ(reports.Count(), 0u);
    }
    const auto changed = std::chrono::steady_clock::now();
    fs::rename(mountPoint / "sub" / "deep" / "old.txt", mountPoint / "renamed.txt");
    ASSERT_TRUE(reports.WaitFor(1, std::chrono::seconds(5)));
    EXPECT_LT(std::chrono::steady_clock::now() - changed, std::chrono::seconds(3));
    ::unsetenv("ORVA_MOUNTINFO");
    EXPECT_TRUE(DetachImage('M'));
}

// An unmounted NTFS volume (an image opened as a device would be) is polled by its MFT
// records: libntfs-3g writing a file into it shows, nothing shows while it rests, and
// the change journal's record is among those read where the volume has one.
TEST(VolumeChanges, UnmountedVolumeIsPolledByItsMftRecords)
{
    TempFolders folders;
    for (const bool journal : {false, true})
    {
        const fs::path image = folders.Root() / (journal ? "journal.img" : "plain.img");
        const std::u16string volumeName = AttachImage(image, 'R', journal ? "--usn-journal" : "");
        std::unique_ptr<VolumeWatch> watch = WatchNtfsStructures(volumeName);
        ASSERT_NE(watch, nullptr);
        EXPECT_EQ(watch->Description(), "MFT records of " + image.string() + " read every 2 s (" +
                                            (journal ? "with" : "without") + " the change journal's)");
        EXPECT_EQ(watch->PollInterval(), std::chrono::seconds(2));
        EXPECT_FALSE(watch->Check());
        const fs::path file = folders.Root() / "copied.txt";
        WriteFile(file, "hello");
        std::string output;
        ASSERT_EQ(RunCommand("ntfscp -f " + image.string() + " " + file.string() + " copied.txt", &output), 0)
            << output;
        EXPECT_TRUE(watch->Check());
        EXPECT_FALSE(watch->Check());
        EXPECT_TRUE(DetachImage('R'));
    }
}

// An image file rewritten in bursts is reported once per burst, after it settled.
TEST(VolumeChanges, MonitorThreadReportsAnImageChangeOnceItSettled)
{
    TempFolders folders;
    const fs::path image = folders.Root() / "image.img";
    const std::u16string volumeName = AttachImage(image, 'I');
    std::unique_ptr<VolumeWatch> watch = WatchVolume(volumeName);
    ASSERT_NE(watch, nullptr);
    EXPECT_EQ(watch->Description(), "change time of the image file " + image.string());
    Reports reports;
    std::vector<VolumeChangeMonitor::Watched> watches;
    watches.push_back({volumeName, std::move(watch)});
    VolumeChangeMonitor monitor(std::move(watches), reports.Callback());
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(reports.Count(), 0u);
    for (int write = 0; write < 4; ++write)
    {
        ::utimensat(AT_FDCWD, image.c_str(), nullptr, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(reports.WaitFor(1, std::chrono::seconds(3)));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(reports.Count(), 1u);
    EXPECT_TRUE(DetachImage('I'));
}

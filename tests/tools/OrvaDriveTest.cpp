// SPDX-License-Identifier: GPL-3.0-or-later
// orva-drive: its commands, messages and exit codes.
#include "ToolFixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace orva::tooltest
{
namespace
{
// Test fixture whose helpers run the orva-drive binary and build small images with orva-mkimage
// through the fixture's Run.
class OrvaDriveTest : public ToolFixture
{
protected:
    // The exit status; standard output and error together in `output`.
    int Drive(const std::string& arguments, std::string* output) const
    {
        const ToolRun run = Run(std::string(ORVA_DRIVE) + " " + arguments);
        *output = run.out + run.err;
        return run.status;
    }

    // Returns the path under Folder(). `options` is passed straight to orva-mkimage, for example
    // "--partition mbr".
    std::string MakeImage(const std::string& name, const std::string& options = {}) const
    {
        // The list file is rewritten on each call, so every image holds the same single entry:
        // a.txt of 10 bytes.
        std::ofstream(Folder() / "entries.txt") << "a.txt\t10\n";
        const ToolRun run = Run(std::string(ORVA_MKIMAGE) + " --from-list " + Quoted("entries.txt") + " " +
                                options + " " + Quoted(name));
        // This is EXPECT rather than ASSERT, so a failed build records a failure but still returns
        // the path and the test goes on.
        EXPECT_EQ(run.status, 0) << run.err;
        return (Folder() / name).string();
    }
};

// The block device mounted at "/", as /dev/NAME, or empty when "/" is not on one.
std::string RootDevice()
{
    // Each mountinfo line gives the mount ID, parent ID, "major:minor", root and mount point. The
    // last line whose mount point is "/" wins.
    std::ifstream mounts("/proc/self/mountinfo");
    std::string deviceNumber;
    for (std::string line; std::getline(mounts, line);)
    {
        std::istringstream fields(line);
        std::string id, parent, number, root, mountPoint;
        fields >> id >> parent >> number >> root >> mountPoint;
        if (mountPoint == "/")
            deviceNumber = number;
    }
    // Each entry's "dev" file holds "major:minor" in the same form as mountinfo. If no line had
    // "/", deviceNumber stays empty, nothing matches and the result is empty.
    for (const auto& device : std::filesystem::directory_iterator("/sys/class/block"))
    {
        std::ifstream dev(device.path() / "dev");
        std::string number;
        if (std::getline(dev, number) && number == deviceNumber)
            return "/dev/" + device.path().filename().string();
    }
    return {};
}

TEST_F(OrvaDriveTest, ListShowsTheMachinesRootDisk)
{
    const std::string device = RootDevice();
    // This happens when "/" is on an overlay or another file system whose device number has no
    // entry here.
    if (device.empty())
        GTEST_SKIP() << "/ is not on a block device here";
    std::string output;
    EXPECT_EQ(Drive("list", &output), 0) << output;
    EXPECT_NE(output.find(device), std::string::npos) << output;
}

TEST_F(OrvaDriveTest, AttachedImageIsListedWithLetterAndNtfsUntilDetached)
{
    const std::string image = MakeImage("plain.img");
    std::string output;
    // The lowercase "e:" given here and the "E:" used to detach below are both accepted.
    ASSERT_EQ(Drive("attach e: " + image, &output), 0) << output;
    ASSERT_EQ(Drive("list", &output), 0);
    std::istringstream lines(output);
    std::string found;
    // If several lines name the image, the last one is kept.
    for (std::string line; std::getline(lines, line);)
        if (line.find(image) != std::string::npos)
            found = line;
    // rfind with position 0 tests whether the line starts with the letter, drive type and file
    // system columns.
    EXPECT_EQ(found.rfind("E:  fixed     NTFS", 0), 0u) << output;
    EXPECT_NE(found.find(" yes "), std::string::npos) << found;

    ASSERT_EQ(Drive("detach E:", &output), 0) << output;
    ASSERT_EQ(Drive("list", &output), 0);
    EXPECT_EQ(output.find(image), std::string::npos) << output;
}

TEST_F(OrvaDriveTest, BadInputGivesAMessageAndExitTwo)
{
    const std::string image = MakeImage("plain.img");
    const std::string disk = MakeImage("disk.img", "--partition mbr");
    const auto zeros = Folder() / "zeros.img";
    // 64 KiB of zero bytes, which the attach must reject as not a file system.
    std::ofstream(zeros) << std::string(1 << 16, '\0');
    std::string output;
    // E: is taken first so that the "is taken by" case has an image already attached to that
    // letter.
    ASSERT_EQ(Drive("attach E: " + image, &output), 0) << output;

    struct Case
    {
        std::string arguments;
        std::string message;
    };
    const Case cases[] = {
        {"attach F: " + (Folder() / "missing.img").string(), "missing.img: no such file"},
        {"attach F: " + zeros.string(), "zeros.img: not a file system"},
        {"attach E: " + disk + ":1", "E: is taken by " + image},
        {"attach F: " + disk + ":5", "disk.img: no partition 5"},
        {"attach F: " + disk + ":0", "partitions are numbered from 1"},
        {"attach 7: " + image, "7: is not a drive letter"},
        {"detach G:", "G: no image is attached"},
        {"list extra", "bad arguments for list"},
        {"", "give a command"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(Drive(c.arguments, &output), 2);
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
    }

    // None of the failed cases left F: taken: partition 1 of the MBR disk still attaches there.
    EXPECT_EQ(Drive("attach F: " + disk + ":1", &output), 0) << output;
    EXPECT_EQ(Drive("--help", &output), 0);
    EXPECT_NE(output.find("Usage: orva-drive list"), std::string::npos);
}
} // namespace
} // namespace orva::tooltest

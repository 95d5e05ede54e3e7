// SPDX-License-Identifier: GPL-3.0-or-later
// orva-search as a user runs it: on an image made by orva-mkimage, against sleuthkit's
// fls as a reference listing, with the settings file, and its exit statuses.
#include "ToolFixture.h"

#include "ImageBuilder.h"
#include "platform/DriveMap.h"
#include "platform/Paths.h"
#include "platform/testing/PerfLog.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <set>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mk = orva::mkimage;

namespace orva::tooltest
{
namespace
{
const std::vector<mk::ImageEntry> kSample{
    {"Docs", true, 0, 1600000000, {}},          {"Docs/Sub", true, 0, 1600000000, {}},
    {"Docs/Sub/report.pdf", false, 99, {}, {}}, {"Docs/a b.txt", false, 12, 1600000000, {}},
    {"数据/文件名称.doc", false, 5, {}, {}},     {"Café.txt", false, 0, {}, {}},
    {"README", false, 1, {}, {}},
    // A path over 260 characters and one over 1,000, shown whole.
    {"Long/" + std::string(150, 'p') + "/" + std::string(150, 'q') + "/mid.txt", false, 2, {}, {}},
    {"Deep/" + std::string(220, 'a') + "/" + std::string(220, 'b') + "/" + std::string(220, 'c') + "/" +
         std::string(220, 'd') + "/" + std::string(220, 'e') + "/deep.txt",
     false, 3, {}, {}},
    // One file under three names in two folders.
    {"Links/hl-first.txt", false, 4, {}, {}},
    {"Links/Other/hl-original.txt", false, 0, {}, {}, "Links/hl-first.txt"},
    {"Links/hl-third.txt", false, 0, {}, {}, "Links/hl-first.txt"},
};

class OrvaSearchTest : public ToolFixture
{
protected:
    void SetUp() override
    {
        ToolFixture::SetUp();
        mk::ImageOptions options;
        options.output = "sample.img";
        std::string error;
        ASSERT_TRUE(mk::BuildImage(options, kSample, &error)) << error;
    }

    ToolRun Search(const std::string& arguments) const
    {
        // The mount table a test may write in place of the machine's.
        return Run((std::filesystem::exists("mountinfo") ? "ORVA_MOUNTINFO=mountinfo " : "") +
                   std::string(ORVA_SEARCH) + " " + arguments);
    }
};
// The same entries as fls lists, apart from the root's own entry and what fls adds that
// is no file record (streams "name:stream" stand for their file; $OrphanFiles).
TEST_F(OrvaSearchTest, ListsWhatFlsLists)
{
    if (std::system("command -v fls >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "sleuthkit's fls is not installed";
    const ToolRun run = Search("--quiet --volume sample.img");
    ASSERT_EQ(run.status, 0) << run.err;
    std::set<std::string> orva;
    for (const std::string& line : Lines(run.out))
    {
        ASSERT_GT(line.size(), 3u);
        std::string path = line.substr(3); // after "X:\"
        std::replace(path.begin(), path.end(), '\\', '/');
        if (path != ".")
        {
            EXPECT_TRUE(orva.insert(path).second) << path;
        }
    }
    ASSERT_EQ(std::system("fls -r -p -u sample.img >fls.txt"), 0);
    std::set<std::string> fls;
    for (const std::string& line : Lines(Slurp("fls.txt")))
    {
        std::string path = line.substr(line.find('\t') + 1);
        path = path.substr(0, path.find(':'));
        if (path != "$OrphanFiles")
            fls.insert(path);
    }
    EXPECT_EQ(orva, fls);
    EXPECT_TRUE(orva.count("数据/文件名称.doc"));
    for (const mk::ImageEntry& entry : kSample)
        EXPECT_TRUE(orva.count(entry.path)) << entry.path;
    EXPECT_FALSE(std::filesystem::exists("config/orva/drives.ini") &&
                 Slurp("config/orva/drives.ini").find("sample.img") != std::string::npos)
        << "the image stays attached";
    EXPECT_EQ(orva::platform::testing::PerfLogLabels("Perf.log").size(), 6u);
}

TEST_F(OrvaSearchTest, OutputFormatsAndLimit)
{
    ToolRun run = Search("--quiet --volume sample.img --count '\"A B\"'");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "1\n");
    run = Search("--quiet --volume sample.img --json '\"a b\"'");
    ASSERT_EQ(Lines(run.out).size(), 1u);
    const std::string letter = run.out.substr(9, 1);
    EXPECT_EQ(run.out, "{\"path\":\"" + letter +
                           ":\\\\Docs\\\\a b.txt\",\"name\":\"a b.txt\",\"folder\":false,\"size\":12,"
                           "\"modified\":\"2020-09-13T12:26:40Z\"}\n");
    run = Search("--quiet --volume sample.img --long --limit 2 doc");
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("<DIR>"), std::string::npos) << "the folder Docs comes first";
    EXPECT_NE(lines[1].find("\\数据\\文件名称.doc"), std::string::npos);
    EXPECT_NE(lines[1].find("              5  "), std::string::npos) << lines[1];
    // Every name of a hard-linked file is an entry of its own, in its own folder.
    run = Search("--quiet --volume sample.img hl-");
    EXPECT_EQ(run.out, letter + ":\\Links\\hl-first.txt\n" + letter + ":\\Links\\Other\\hl-original.txt\n" +
                           letter + ":\\Links\\hl-third.txt\n");
    run = Search("--quiet --volume sample.img --json deep.txt");
    std::string deep = kSample[8].path;
    ASSERT_GT(deep.size(), 1000u);
    for (std::size_t at = 0; (at = deep.find('/', at)) != std::string::npos; at += 2)
        deep.replace(at, 1, "\\\\");
    EXPECT_EQ(run.out.substr(0, run.out.find(",\"size\"")),
              "{\"path\":\"" + letter + ":\\\\" + deep + "\",\"name\":\"deep.txt\",\"folder\":false");
    run = Search("--quiet --volume sample.img mid.txt");
    EXPECT_EQ(run.out, letter + ":\\Long\\" + std::string(150, 'p') + "\\" + std::string(150, 'q') + "\\mid.txt\n");
    run = Search("--volume sample.img zzz");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("entries indexed"), std::string::npos) << run.err;
}

// --hide-system on a real NTFS: the listing less "." and the root's $ entries ($MFT,
// $Extend and what mkntfs puts in it), in the same order.
TEST_F(OrvaSearchTest, HideSystemLeavesOutNtfsMetadata)
{
    const ToolRun all = Search("--quiet --volume sample.img");
    ASSERT_EQ(all.status, 0) << all.err;
    std::vector<std::string> expected;
    std::set<std::string> left;
    for (const std::string& line : Lines(all.out))
    {
        const std::string below = line.substr(3); // after "X:\"
        if (below == "." || below.starts_with("$"))
            left.insert(below);
        else
            expected.push_back(line);
    }
    EXPECT_TRUE(left.count("$MFT") && left.count("$Extend") && left.count("$Extend\\$ObjId")) << all.out;
    const ToolRun hidden = Search("--quiet --hide-system --volume sample.img");
    ASSERT_EQ(hidden.status, 0) << hidden.err;
    EXPECT_EQ(Lines(hidden.out), expected);
    EXPECT_EQ(Search("--quiet --hide-system --count --volume sample.img --plain '$'").out, "0\n");
}

TEST_F(OrvaSearchTest, ReadsTheSettingsFile)
{
    char letter = 0;
    for (char candidate = 'C'; candidate <= 'Z' && letter == 0; ++candidate)
        letter = orva::platform::AttachImage(candidate, std::filesystem::absolute("sample.img"), 0) ? candidate : 0;
    ASSERT_NE(letter, 0);
    std::string volumeName;
    for (const orva::platform::VolumeDescription& volume : orva::platform::ListVolumes())
        volumeName = volume.letter == letter ? orva::platform::ToUtf8(volume.volumeName) : volumeName;
    std::ofstream("OrvaDesktop.ini") << "[Orva]\nVolumeCount=1\n[VOLUME_1]\nVolumeRootPath=" << volumeName
                                     << "\nSerialNumber=0x12345678\nUsnMaximumSize=8388608\n"
                                        "UsnAllocationDelta=1048576\nInitHash=0x000186A0\nMonitorChanges=1\n";
    const ToolRun run = Search("--quiet README");
    orva::platform::DetachImage(letter);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, std::string(1, letter) + ":\\README\n");
}

TEST_F(OrvaSearchTest, ExitStatusesAndMessages)
{
    std::ofstream("junk.img") << std::string(100000, 'x');
    mk::ImageOptions disk;
    disk.output = "disk.img";
    disk.partition = mk::PartitionStyle::Gpt;
    std::string error;
    ASSERT_TRUE(mk::BuildImage(disk, {{"README", false, 1, {}, {}}}, &error)) << error;
    // sample.img is attached under E: already for the cases that name E:.
    ASSERT_TRUE(orva::platform::AttachImage('E', std::filesystem::absolute("sample.img"), 0));
    struct Case
    {
        const char* arguments;
        int status;
        const char* message; // in standard error, or standard output for --help/--version;
                             // empty: standard error stays empty
        const char* out;     // the whole standard output, when not null
    };
    const Case cases[] = {
        {"--help", 0, "Usage: orva-search", nullptr},
        {"--version", 0, "orva-search 0.", nullptr},
        {"--frobnicate", 2, "unknown option --frobnicate", ""},
        {"--limit x", 2, "--limit x: not a number", ""},
        {"README", 2, "settings file missing: OrvaDesktop.ini", ""},
        {"--settings none.ini README", 2, "settings file missing: none.ini", ""},
        {"--volume Q: README", 2, "unknown volume Q:", ""},
        {"--volume nothing.img README", 2, "unknown volume nothing.img", ""},
        {"--volume junk.img README", 2, "cannot read the image junk.img", ""},
        // A volume that fails beside one that works: the results, the failure, status 2.
        {"--quiet --volume junk.img --volume sample.img README", 2, "cannot read the image junk.img", "E:\\README\n"},
        // Named twice, or by its letter and its image: indexed once, under its letter.
        {"--quiet --volume sample.img --volume sample.img README", 0, "", "E:\\README\n"},
        {"--quiet --volume E: --volume sample.img README", 0, "", "E:\\README\n"},
        // IMAGE:PARTITION as orva-drive attach takes it.
        {"--quiet --volume disk.img:1 README", 0, "", "C:\\README\n"},
        {"--quiet --volume disk.img:2 README", 2, "cannot read the image disk.img:2: no such partition", ""},
        {"--quiet --volume disk.img:0 README", 2, "disk.img:0: partitions are numbered from 1", ""},
        {"--quiet --volume disk.img:1 --volume sample.img zzz", 1, "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = Search(c.arguments);
        EXPECT_EQ(run.status, c.status);
        if (*c.message == '\0')
            EXPECT_EQ(run.err, "");
        else
            EXPECT_NE((run.out + run.err).find(c.message), std::string::npos) << run.out << run.err;
        if (c.out != nullptr)
        {
            EXPECT_EQ(run.out, c.out);
        }
    }
    EXPECT_EQ(Search("--quiet --volume sample.img --volume E: --count ''").out,
              Search("--quiet --volume E: --count ''").out);
    orva::platform::DetachImage('E');

    const int holder = ::open("Perf.log", O_RDWR | O_CREAT, 0644);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    const ToolRun locked = Search("--volume sample.img README");
    ::close(holder);
    EXPECT_EQ(locked.status, 2);
    EXPECT_NE(locked.err.find("cannot write the timing log: Perf.log"), std::string::npos) << locked.err;
}

// Several arguments are one query of the language; --plain keeps the substring; -0 ends
// each path with a NUL; a malformed query is refused with what and where.
TEST_F(OrvaSearchTest, QueryLanguageArgumentsAndNull)
{
    ToolRun run = Search("--quiet --volume sample.img --count txt a");
    EXPECT_EQ(run.out, "3\n") << "a b.txt, Café.txt and hl-original.txt";
    run = Search("--quiet --volume sample.img --count --plain txt a");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "0\n");
    run = Search("--quiet --volume sample.img --count --plain 'a b'");
    EXPECT_EQ(run.out, "1\n");
    run = Search("--quiet --volume sample.img -0 'docs\\sub' '*.pdf|readme'");
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.substr(1), ":\\Docs\\Sub\\report.pdf" + std::string(1, '\0'));
    run = Search("--quiet --volume sample.img 'report (pdf'");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("unclosed parenthesis at column 8\n  report (pdf\n         ^"), std::string::npos)
        << run.err;
    run = Search("--quiet --volume sample.img --sort -size 'ext:pdf;doc|\"a b\"|café'");
    std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out << run.err;
    EXPECT_TRUE(lines[0].ends_with("report.pdf") && lines[1].ends_with("a b.txt") &&
                lines[2].ends_with("文件名称.doc") && lines[3].ends_with("Café.txt"))
        << run.out;
    run = Search("--quiet --volume sample.img --sort path 'ext:pdf;doc|\"a b\"|café'");
    lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[0].ends_with(":\\Café.txt") && lines[1].ends_with("\\Docs\\a b.txt") &&
                lines[2].ends_with("\\Docs\\Sub\\report.pdf") && lines[3].ends_with("\\数据\\文件名称.doc"))
        << run.out;
    EXPECT_EQ(Search("--sort weight x").status, 2);
    run = Search("--help");
    EXPECT_NE(run.out.find("regex:"), std::string::npos);
    EXPECT_NE(run.out.find("-0, --null"), std::string::npos);
}

// --posix-paths: a volume Linux has mounted (here by ntfs-3g, as the mount table the test
// writes says; its mount point has a blank, which the table escapes) prints its entries
// under the mount point; one that is not mounted keeps its drive-letter paths.
TEST_F(OrvaSearchTest, PosixPathsUnderTheMountPoint)
{
    mk::ImageOptions options;
    options.output = "other.img";
    std::string error;
    ASSERT_TRUE(mk::BuildImage(options, {{"Elsewhere/report.txt", false, 1, {}, {}}}, &error)) << error;
    const std::string image = std::filesystem::absolute("sample.img").string();
    std::ofstream("mountinfo") << "22 1 0:21 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
                               << "36 22 0:52 / /media/my\\040win rw,relatime shared:2 - fuseblk " << image
                               << " rw,user_id=0,group_id=0\n";
    const ToolRun run = Search("--quiet --volume sample.img --volume other.img --posix-paths report");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[0], "/media/my win/Docs/Sub/report.pdf");
    EXPECT_EQ(lines[1].substr(1), ":\\Elsewhere\\report.txt");

    const ToolRun drive = Search("--quiet --volume sample.img report.pdf");
    EXPECT_EQ(drive.out.substr(1), ":\\Docs\\Sub\\report.pdf\n");
}

// --watch on an image that libntfs-3g rewrites while orva-search runs (built beside it,
// then renamed over it, keeping its serial number): the new file is announced, the
// deleted one withdrawn, within 5 seconds. Made anew with another serial number, it is
// followed under its letter, as standard error says. Ctrl+C ends the watch normally,
// detaching the image again.
TEST_F(OrvaSearchTest, WatchAnnouncesEntriesThatStartAndStopMatching)
{
    mk::ImageOptions options;
    options.output = "watched.img";
    options.serialNumber = 0x1234567887654321ull;
    std::string error;
    ASSERT_TRUE(mk::BuildImage(options, {{"Plans/old-plan.txt", false, 1, {}, {}}, {"plan.txt", false, 1, {}, {}}},
                               &error))
        << error;
    const pid_t child = ::fork();
    if (child == 0)
    {
        const int out = ::open("watch.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, STDOUT_FILENO);
        const int err = ::open("watch.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(err, STDERR_FILENO);
        ::execl(ORVA_SEARCH, ORVA_SEARCH, "--quiet", "--watch", "--volume", "watched.img", "plan",
                nullptr);
        ::_exit(127);
    }
    auto waitFor = [](const std::string& text, int milliseconds)
    {
        for (int waited = 0; waited < milliseconds; waited += 20)
        {
            if (Slurp("watch.txt").find(text) != std::string::npos)
                return true;
            ::usleep(20000);
        }
        return false;
    };
    ASSERT_TRUE(waitFor(":\\Plans\\old-plan.txt\n", 20000)) << Slurp("watch.txt");

    options.output = "rewritten.img";
    ASSERT_TRUE(mk::BuildImage(options, {{"Plans/new-plan.txt", false, 1, {}, {}}, {"plan.txt", false, 1, {}, {}}},
                               &error))
        << error;
    ASSERT_EQ(std::rename("rewritten.img", "watched.img"), 0);
    EXPECT_TRUE(waitFor(":\\Plans\\new-plan.txt\n", 5000)) << Slurp("watch.txt");
    EXPECT_TRUE(waitFor("- ", 1000)) << Slurp("watch.txt");

    options.serialNumber = 0x0BADCAFE0BADCAFEull;
    ASSERT_TRUE(mk::BuildImage(options, {{"Plans/remade-plan.txt", false, 1, {}, {}}, {"plan.txt", false, 1, {}, {}}},
                               &error))
        << error;
    ASSERT_EQ(std::rename("rewritten.img", "watched.img"), 0);
    EXPECT_TRUE(waitFor(":\\Plans\\remade-plan.txt\n", 5000)) << Slurp("watch.txt") << Slurp("watch.err");
    EXPECT_NE(Slurp("watch.err").find("(watched.img) was made anew: serial number 0BADCAFE, before 87654321"),
              std::string::npos)
        << Slurp("watch.err");

    ::kill(child, SIGINT);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::vector<std::string> lines = Lines(Slurp("watch.txt"));
    ASSERT_EQ(lines.size(), 7u) << Slurp("watch.txt");
    std::vector<std::string> withoutLetters;
    for (const std::string& line : lines)
        withoutLetters.push_back(line.starts_with("+ ") || line.starts_with("- ") ? line.substr(0, 2) + line.substr(3)
                                                                                 : line.substr(1));
    EXPECT_EQ(withoutLetters, (std::vector<std::string>{":\\Plans", ":\\Plans\\old-plan.txt", ":\\plan.txt",
                                                        "+ :\\Plans\\new-plan.txt", "- :\\Plans\\old-plan.txt",
                                                        "+ :\\Plans\\remade-plan.txt", "- :\\Plans\\new-plan.txt"}));
    EXPECT_EQ(Slurp("config/orva/drives.ini").find("watched.img"), std::string::npos);
}
} // namespace
} // namespace orva::tooltest

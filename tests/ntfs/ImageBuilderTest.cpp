// SPDX-License-Identifier: GPL-3.0-or-later
#include "ImageBuilder.h"
#include "ImageEntries.h"
#include "TestImage.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace orva::ntfs::testing
{
namespace
{
using mkimage::ImageEntry;
using mkimage::ImageOptions;

// Windows file times count 100 ns ticks from an earlier epoch. This is the Unix epoch in those
// ticks, added after seconds are scaled by 10^7.
constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000;

// Fields are tab-separated: path, size, time, usn. A trailing slash marks a folder and is dropped
// from the path, CRLF is accepted and blank lines are skipped. An empty size field gives 0 and a
// missing usn stays unset. 5000000000 checks that sizes above 32 bits are kept.
TEST(ImageEntriesTest, ListLinesGiveEntries)
{
    std::istringstream list("docs/\n"
                            "docs/a.txt\t1234\t1600000000\t4096\r\n"
                            "\n"
                            "b.txt\t\t1500000000\n"
                            "中文/文件.txt\t5000000000\n");
    std::vector<ImageEntry> entries;
    std::string error;
    ASSERT_TRUE(mkimage::ReadEntryList(list, &entries, &error)) << error;
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].path, "docs");
    EXPECT_TRUE(entries[0].directory);
    EXPECT_EQ(entries[1].path, "docs/a.txt");
    EXPECT_EQ(entries[1].size, 1234u);
    EXPECT_EQ(entries[1].mtime, 1600000000);
    EXPECT_EQ(entries[1].usn, 4096);
    EXPECT_EQ(entries[2].size, 0u);
    EXPECT_EQ(entries[2].mtime, 1500000000);
    EXPECT_FALSE(entries[2].usn.has_value());
    EXPECT_EQ(entries[3].size, 5000000000u);
}

TEST(ImageEntriesTest, BadLinesAreRefusedWithTheirLineNumber)
{
    const std::pair<std::string, std::string> cases[] = {
        {"a.txt\tbig", "size"},
        {"a.txt\t12\tyesterday", "time"},
        {"a.txt\t1\t2\t3\t4\tfine.txt\t5", "fields"},
        {"a.txt\t1\t\t\tfine.txt", "hard link"},
        {"a.txt\t-5", "size"},
        {"folder/\t10", "folder"},
        {"a:b.txt", "character"},
        {"a/../b.txt", "not allowed"},
        {"a//b.txt", "empty"},
        {"/a.txt", "empty"},
        {std::string(256, 'x'), "255"},
        {"bad\xC3(utf8", "UTF-8"},
        {"surrogate\xED\xA0\x80", "UTF-8"},
    };
    for (const auto& [line, reason] : cases)
    {
        std::istringstream list("fine.txt\n" + line + "\n");
        std::vector<ImageEntry> entries;
        std::string error;
        EXPECT_FALSE(mkimage::ReadEntryList(list, &entries, &error)) << line;
        EXPECT_NE(error.find("line 2"), std::string::npos) << error;
        EXPECT_NE(error.find(reason), std::string::npos) << error;
    }
    // 255 UTF-16 units: 255 ASCII letters, or 127 characters outside the BMP plus one.
    std::string astral;
    // Each emoji is 4 UTF-8 bytes and 2 UTF-16 units, so 127 of them make 254 units. Adding "x"
    // gives 255 and passes, and "xy" gives 256 and fails. The limit thus counts UTF-16 units, not
    // bytes or characters.
    for (int i = 0; i < 127; ++i)
        astral += "\xF0\x9F\x98\x80";
    EXPECT_EQ(mkimage::CheckEntryPath(std::string(255, 'x')), "");
    EXPECT_EQ(mkimage::CheckEntryPath(astral + "x"), "");
    EXPECT_NE(mkimage::CheckEntryPath(astral + "xy"), "");
}

// The cases are a duplicate path, a file used as a folder, and a file named like an existing
// folder. Each must fail with a message and must not leave a partial image behind.
TEST(ImageBuilderTest, ConflictingEntriesAreRefused)
{
    TempFolder folder;
    ImageOptions options;
    options.output = folder.File("conflict.img");
    const std::vector<std::vector<std::string>> cases = {
        {"a.txt", "a.txt"},
        {"a.txt", "a.txt/b.txt"},
        {"a/b.txt", "a"},
    };
    for (const std::vector<std::string>& lines : cases)
    {
        std::vector<ImageEntry> entries;
        for (const std::string& line : lines)
            entries.push_back(Entry(line));
        std::string error;
        EXPECT_FALSE(mkimage::BuildImage(options, entries, &error)) << lines.back();
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(std::filesystem::exists(options.output)) << "a failed build leaves no image";
    }
}

// mkntfs seeds the serial from the clock, so images built within one second shared it.
TEST(ImageBuilderTest, SerialNumbersDifferAndCanBeChosen)
{
    // Serials 0 for the first two images must still differ. The third asks for a 64-bit serial,
    // and SerialNumber reads back its low 32 bits, 0x55667788. Every image must end with a copy of
    // its first 512 bytes.
    TempFolder folder;
    DWORD serials[3] = {};
    for (int i = 0; i < 3; ++i)
    {
        ImageOptions options;
        options.output = folder.File("serial" + std::to_string(i) + ".img");
        options.serialNumber = i == 2 ? 0x1122334455667788 : 0;
        ASSERT_NO_FATAL_FAILURE(BuildOrFail(options, {Entry("a.txt")}));
        DWORD error = 0;
        std::unique_ptr<NtfsVolume> volume = NtfsVolume::Open(options.output, 0, 0, &error);
        ASSERT_NE(volume, nullptr) << error;
        serials[i] = volume->SerialNumber();
        const std::vector<char> bytes = ReadBytes(options.output);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 512, bytes.end() - 512))
            << "the backup boot sector differs from the boot sector";
    }
    EXPECT_NE(serials[0], serials[1]);
    EXPECT_EQ(serials[2], 0x55667788u);
}

// Gives the file its size by ftruncate, so no data is written and the contents stay holes. Access
// and modification times are both set to mtime. Its ASSERTs only end this helper, so callers wrap
// it in ASSERT_NO_FATAL_FAILURE.
void MakeFile(const std::string& path, off_t size, std::int64_t mtime)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
}

TEST(ImageBuilderTest, FolderTreeIsCopiedWithSizesAndTimes)
{
    TempFolder folder;
    const std::string tree = folder.File("tree");
    std::filesystem::create_directories(tree + "/sub/Ünïcode 目录");
    ASSERT_NO_FATAL_FAILURE(MakeFile(tree + "/top.txt", 12345, 1234567890));
    ASSERT_NO_FATAL_FAILURE(MakeFile(tree + "/sub/Ünïcode 目录/inner.bin", 3 << 20, 1111111111));
    ASSERT_EQ(::symlink("top.txt", (tree + "/link").c_str()), 0);
    // Linux allows names that Windows does not: left out with what is below them.
    std::filesystem::create_directories(tree + "/Algorithm::Diff/below");
    ASSERT_NO_FATAL_FAILURE(MakeFile(tree + "/what?.txt", 1, 1234567890));
    const timespec subTimes[2] = {{1000000000, 0}, {1000000000, 0}};
    // sub's time is set last, because creating the folder inside it would change its modification
    // time again.
    ASSERT_EQ(::utimensat(AT_FDCWD, (tree + "/sub").c_str(), subTimes, 0), 0);

    std::vector<ImageEntry> entries;
    std::uint64_t skipped = 0;
    std::string error;
    ASSERT_TRUE(mkimage::ReadEntryTree(tree, &entries, &skipped, &error)) << error;
    // Four entries remain: top.txt, sub, the Unicode folder and inner.bin. Algorithm::Diff is
    // skipped together with "below", and counts once.
    EXPECT_EQ(skipped, 3u) << "the symbolic link and the two names Windows cannot hold";
    ASSERT_EQ(entries.size(), 4u);
    ImageOptions options;
    options.output = folder.File("tree.img");
    ASSERT_NO_FATAL_FAILURE(BuildOrFail(options, entries));

    DWORD openError = 0;
    std::unique_ptr<NtfsVolume> volume = NtfsVolume::Open(options.output, 0, 0, &openError);
    ASSERT_NE(volume, nullptr) << openError;
    const struct
    {
        const char* path;
        std::uint64_t size;
        std::int64_t mtime;
        bool directory;
    } cases[] = {
        {"/top.txt", 12345, 1234567890, false},
        {"/sub/Ünïcode 目录/inner.bin", 3 << 20, 1111111111, false},
        {"/sub", 0, 1000000000, true},
    };
    for (const auto& c : cases)
    {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        ASSERT_TRUE(volume->GetAttributes(c.path, &data)) << c.path;
        EXPECT_EQ((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow, c.size)
            << c.path;
        EXPECT_EQ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, c.directory) << c.path;
        const std::uint64_t written =
            (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
            data.ftLastWriteTime.dwLowDateTime;
        // For example 1234567890 s becomes 12345678900000000 + 116444736000000000 =
        // 128790414900000000 ticks.
        EXPECT_EQ(written, static_cast<std::uint64_t>(c.mtime * 10000000 + kUnixEpochAsFileTime)) << c.path;
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    EXPECT_FALSE(volume->GetAttributes("/link", &data));
    struct stat status = {};
    ASSERT_EQ(::stat(options.output.c_str(), &status), 0);
    // Fewer than 3 MiB of allocated 512-byte blocks shows the image does not store inner.bin's 3
    // MiB of zeros.
    EXPECT_LT(status.st_blocks * 512, 3 << 20) << "file contents are sparse";
}
} // namespace
} // namespace orva::ntfs::testing

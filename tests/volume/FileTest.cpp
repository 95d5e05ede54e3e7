// SPDX-License-Identifier: GPL-3.0-or-later
// Files on Linux paths and on a mounted volume reached through its drive letter.
#include "TempFolders.h"

#include "platform/DriveMap.h"
#include "platform/File.h"
#include "platform/LastError.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Time.h"
#include "platform/Volume.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

using namespace orva::platform;

namespace
{
// Each test gets its own TempFolders. Path gives a name under its root as the UTF-16 absolute path
// the platform calls take.
class FileTest : public ::testing::Test
{
protected:
    std::u16string Path(const std::string& name) const { return ToUtf16((m_folders.Root() / name).string()); }

    TempFolders m_folders;
};

TEST_F(FileTest, AttributesOfALinuxPathComeFromStat)
{
    const auto file = m_folders.Root() / "data.bin";
    std::ofstream(file) << std::string(5000, 'x');
    struct stat status = {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);

    WIN32_FILE_ATTRIBUTE_DATA data{};
    // Backslashes are separators too.
    std::u16string path = Path("data.bin");
    // Replaces the last '/' with a backslash, so the look-up must treat both characters as
    // separators.
    path[path.rfind(u'/')] = u'\\';
    ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, 5000u);
    EXPECT_FALSE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    // Builds the expected write time from stat's seconds and nanoseconds, so the exact comparison
    // below also checks that the sub-second part survives.
    const FILETIME written =
        FileTimeFromUnix(status.st_mtim.tv_sec, static_cast<std::uint32_t>(status.st_mtim.tv_nsec));
    EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, written.dwLowDateTime);
    EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, written.dwHighDateTime);

    ASSERT_TRUE(
        GetFileAttributesExW(ToUtf16(m_folders.Root().string()).c_str(), GetFileExInfoStandard, &data));
    EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    // The parent folder exists and only the last name is missing, which gives ERROR_FILE_NOT_FOUND
    // rather than ERROR_PATH_NOT_FOUND.
    EXPECT_FALSE(GetFileAttributesExW(Path("missing").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileTest, CreateFileFollowsDispositionsAndDirectoryRules)
{
    const std::u16string file = Path("new.txt");
    const std::u16string folder = ToUtf16(m_folders.Root().string());
    // CREATE_NEW with no sharing makes a new empty file. Its information must show size 0 and a
    // single link.
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION information{};
    ASSERT_TRUE(GetFileInformationByHandle(handle, &information));
    EXPECT_EQ(information.nFileSizeLow, 0u);
    EXPECT_EQ(information.nNumberOfLinks, 1u);
    EXPECT_TRUE(CloseHandle(handle));

    struct Case
    {
        std::u16string path;
        DWORD disposition;
        DWORD flags;
        DWORD error; // ERROR_SUCCESS: opens
    };
    // Expected errors: disposition 0 is an invalid parameter. A folder opens only with
    // FILE_FLAG_BACKUP_SEMANTICS. A path under an unmapped letter fails as a missing path, while
    // the device path of that letter fails as a missing file.
    const Case cases[] = {
        {file, CREATE_NEW, 0, ERROR_FILE_EXISTS},
        {file, OPEN_EXISTING, 0, ERROR_SUCCESS},
        {Path("absent.txt"), OPEN_EXISTING, 0, ERROR_FILE_NOT_FOUND},
        {folder, OPEN_EXISTING, 0, ERROR_ACCESS_DENIED},
        {folder, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, ERROR_SUCCESS},
        {file, 0, 0, ERROR_INVALID_PARAMETER},
        {u"Q:\\nothing\\here", OPEN_EXISTING, 0, ERROR_PATH_NOT_FOUND},
        {u"\\\\.\\Q:", OPEN_EXISTING, 0, ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(ToUtf8(c.path));
        // Every case opens for reading with read sharing. The file made above was closed first, so
        // nothing blocks the opens that should succeed.
        handle = CreateFileW(c.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, c.disposition, c.flags,
                             nullptr);
        if (c.error == ERROR_SUCCESS)
        {
            EXPECT_NE(handle, INVALID_HANDLE_VALUE);
            EXPECT_TRUE(CloseHandle(handle));
        }
        else
        {
            EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
    // Closing the invalid handle value is refused, and the last error says so.
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// The machine volume mounted at "/", given a letter in the drive map: drive-letter paths
// lead into the mount, and its path names list the letter before the mount point.
TEST_F(FileTest, DriveLetterOfAMountedVolumeLeadsIntoTheMount)
{
    // Finds the volume mounted at "/" that has no letter yet. The test skips when there is none,
    // for example inside a container without a block device there.
    std::u16string rootVolume;
    for (const VolumeDescription& volume : ListVolumes())
        for (const std::string& mountPoint : volume.mountPoints)
            if (mountPoint == "/" && volume.letter == 0)
                rootVolume = volume.volumeName;
    if (rootVolume.empty())
        GTEST_SKIP() << "no block device is mounted at / here";
    const std::u16string driveMap = ToUtf16(m_folders.DriveMap().string());
    // A section named "R:" with a VolumeName key in the drive map gives that volume the letter.
    // The look-ups below must read the map to see it.
    ASSERT_TRUE(WritePrivateProfileStringW(u"R:", u"VolumeName", rootVolume.c_str(), driveMap.c_str()));

    const auto file = m_folders.Root() / "seen.txt";
    std::ofstream(file) << "12345";
    // The volume is mounted at "/", so "R:" followed by the absolute Linux path leads back to that
    // same path.
    const std::u16string throughLetter = u"R:" + ToUtf16(file.string());
    EXPECT_EQ(ToLinuxPath(throughLetter), file.string());
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(throughLetter.c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, 5u);

    WCHAR paths[MAX_PATH];
    DWORD length = 0;
    ASSERT_TRUE(GetVolumePathNamesForVolumeNameW(rootVolume.c_str(), paths, MAX_PATH, &length));
    // A multi-string: "R:\" and NUL (4 units), then "/" and NUL (2), then the closing NUL. That
    // makes 7, with the letter listed before the mount point.
    EXPECT_EQ(std::u16string(paths, length), std::u16string(u"R:\\\0/\0\0", 7));

    // The root of a mounted volume other than NTFS: the mount point's inode.
    HANDLE root = CreateFileW(u"R:\\", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(root, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION information{};
    ASSERT_TRUE(GetFileInformationByHandle(root, &information));
    CloseHandle(root);
    struct stat status = {};
    ASSERT_EQ(::stat("/", &status), 0);
    // Joins the high and low file index into one 64-bit number. Here it must equal the inode of
    // "/" as stat reports it.
    EXPECT_EQ((ULONGLONG{information.nFileIndexHigh} << 32) | information.nFileIndexLow, status.st_ino);
    EXPECT_TRUE(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}
} // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
#include "ntfs/Ntfs3g.h"
#include "ntfs/ReadOnlyDevice.h"
#include "TestImage.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace orva::ntfs::testing
{
namespace
{
// A device over bytes [100, 110) of a file holding "0123456789abcdefghij...".
class ReadOnlyDeviceTest : public ::testing::Test
{
protected:
    // The file holds 200 bytes in which byte i is '0' + i % 64, so the pattern repeats every 64
    // bytes and the window at 100 differs from the file's first ten bytes. A read that ignored the
    // range offset would therefore show up as a mismatch.
    void SetUp() override
    {
        const std::string path = m_folder.File("bytes");
        std::string content;
        for (int i = 0; i < 200; ++i)
            content += static_cast<char>('0' + i % 64);
        m_fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
        ASSERT_EQ(::write(m_fd, content.data(), content.size()), 200);
        // This is what the device must return from its own offset 0.
        m_expected = content.substr(100, 10);
        m_range.fd = m_fd;
        m_range.offset = 100;
        m_range.length = 10;
        m_device = NewReadOnlyDevice("test", &m_range);
        ASSERT_NE(m_device, nullptr);
    }
    void TearDown() override
    {
        // Close only when a test opened the device; the open test may leave it closed.
        if (NDevOpen(m_device))
            m_device->d_ops->close(m_device);
        ntfs_device_free(m_device);
        ::close(m_fd);
    }

    TempFolder m_folder;
    int m_fd = -1;
    std::string m_expected;
    ReadOnlyDeviceRange m_range;
    ntfs_device* m_device = nullptr;
};

TEST_F(ReadOnlyDeviceTest, OpensOnlyForReading)
{
    for (const int flags : {O_RDWR, O_WRONLY})
    {
        errno = 0;
        // Any flag set that allows writing is refused with EROFS before anything is opened.
        EXPECT_EQ(m_device->d_ops->open(m_device, flags), -1);
        EXPECT_EQ(errno, EROFS);
    }
    ASSERT_EQ(m_device->d_ops->open(m_device, O_RDONLY), 0);
    EXPECT_TRUE(NDevReadOnly(m_device));
}

TEST_F(ReadOnlyDeviceTest, ReadsStayInsideTheRange)
{
    ASSERT_EQ(m_device->d_ops->open(m_device, O_RDONLY), 0);
    char buffer[32] = {};
    // A 32-byte request at 0 is cut to the range's 10 bytes.
    EXPECT_EQ(m_device->d_ops->pread(m_device, buffer, 32, 0), 10);
    EXPECT_EQ(std::string(buffer, 10), m_expected);
    // 8 + 4 would reach 12, so only 2 bytes come back; at offset 10, the end, nothing does.
    EXPECT_EQ(m_device->d_ops->pread(m_device, buffer, 4, 8), 2);
    EXPECT_EQ(m_device->d_ops->pread(m_device, buffer, 4, 10), 0);
    // SEEK_END is measured from the range's length, 10, not the file's 200; then 10 - 3 = 7, and a
    // read there returns the last 3 bytes.
    EXPECT_EQ(m_device->d_ops->seek(m_device, 0, SEEK_END), 10);
    EXPECT_EQ(m_device->d_ops->seek(m_device, -3, SEEK_CUR), 7);
    EXPECT_EQ(m_device->d_ops->read(m_device, buffer, 32), 3);
    EXPECT_EQ(std::string(buffer, 3), m_expected.substr(7));
    // A position before the range start is refused.
    EXPECT_EQ(m_device->d_ops->seek(m_device, -1, SEEK_SET), -1);
}

TEST_F(ReadOnlyDeviceTest, WritesFailAndLeaveTheFileAlone)
{
    ASSERT_EQ(m_device->d_ops->open(m_device, O_RDONLY), 0);
    errno = 0;
    EXPECT_EQ(m_device->d_ops->pwrite(m_device, "XXXX", 4, 0), -1);
    EXPECT_EQ(errno, EROFS);
    errno = 0;
    EXPECT_EQ(m_device->d_ops->write(m_device, "XXXX", 4), -1);
    EXPECT_EQ(errno, EROFS);
    char buffer[10];
    // Read the file directly, past the device, to prove bytes 100 to 110 are unchanged.
    ASSERT_EQ(::pread(m_fd, buffer, 10, 100), 10);
    EXPECT_EQ(std::string(buffer, 10), m_expected);
}
} // namespace
} // namespace orva::ntfs::testing

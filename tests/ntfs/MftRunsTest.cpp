// SPDX-License-Identifier: GPL-3.0-or-later
// The $MFT read run by run: records as libntfs-3g reads them, and an image truncated
// after it was opened failing the read (and the enumeration counting what it lost).
#include "ntfs/MftRuns.h"
#include "ntfs/Ntfs3g.h"
#include "ntfs/ReadOnlyDevice.h"
#include "TestImage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace orva::ntfs::testing
{
namespace
{
using mkimage::ImageEntry;
using mkimage::ImageOptions;
using mkimage::PartitionStyle;

// An image mounted read-only through the platform's device, as NtfsVolume mounts it.
class MountedImage
{
public:
    MountedImage(const std::string& path, std::uint64_t offset)
    {
        m_range.fd = ::open(path.c_str(), O_RDONLY);
        struct stat status{};
        ::fstat(m_range.fd, &status);
        m_range.offset = offset;
        m_range.length = static_cast<std::uint64_t>(status.st_size) - offset;
        ntfs_device* device = NewReadOnlyDevice("test", &m_range);
        volume = device == nullptr ? nullptr : ntfs_device_mount(device, NTFS_MNT_RDONLY | NTFS_MNT_FORENSIC);
    }
    ~MountedImage()
    {
        if (volume != nullptr)
            ntfs_umount(volume, /*force=*/ntfs_bool(0));
        ::close(m_range.fd);
    }
    const ReadOnlyDeviceRange& Range() const { return m_range; }
    // Where the $MFT starts in the image.
    std::uint64_t MftStart() const
    {
        return m_range.offset + static_cast<std::uint64_t>(volume->mft_lcn) * volume->cluster_size;
    }
    std::uint64_t RecordCount() const
    {
        return static_cast<std::uint64_t>(volume->mft_na->initialized_size) >> volume->mft_record_size_bits;
    }

    ntfs_volume* volume = nullptr;

private:
    ReadOnlyDeviceRange m_range;
};

std::vector<ImageEntry> ManyEntries(int count)
{
    std::vector<ImageEntry> entries{Entry("docs/"), Entry("Été/café.txt\t10")};
    for (int i = 0; i < count; ++i)
        entries.push_back(Entry("docs/file" + std::to_string(i) + ".dat\t" + std::to_string(i)));
    return entries;
}

// An image of ManyEntries(count) in `folder`, or a failure of the calling test.
std::string BuiltImage(const TempFolder& folder, int count)
{
    ImageOptions options;
    options.output = folder.File("image.img");
    BuildOrFail(options, ManyEntries(count));
    return options.output;
}

// Every record, batch by batch as the enumeration reads them, byte for byte as
// ntfs_mft_records_read gives it; on a plain image, one with its volume at a partition
// offset, and one whose MFT grew while it was written.
TEST(MftRunsTest, RecordsEqualLibntfsReads)
{
    struct Case
    {
        const char* name;
        PartitionStyle partition;
        std::uint64_t offset;
        int entries;
    };
    for (const Case& c : {Case{"plain", PartitionStyle::None, 0, 20}, Case{"gpt", PartitionStyle::Gpt, 1 << 20, 20},
                          Case{"grown", PartitionStyle::None, 0, 3000}})
    {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        ImageOptions options;
        options.output = folder.File("image.img");
        options.partition = c.partition;
        ASSERT_NO_FATAL_FAILURE(BuildOrFail(options, ManyEntries(c.entries)));
        MountedImage image(options.output, c.offset);
        ASSERT_NE(image.volume, nullptr);
        const MftRuns runs(image.volume, image.Range());
        ASSERT_TRUE(runs.Located());
        const std::uint64_t size = image.volume->mft_record_size;
        const std::uint64_t count = image.RecordCount();
        ASSERT_GT(count, static_cast<std::uint64_t>(c.entries));
        constexpr std::uint64_t kBatch = 256;
        std::vector<std::uint8_t> fromRuns(kBatch * size);
        std::vector<std::uint8_t> read(kBatch * size);
        for (std::uint64_t first = 0; first < count; first += kBatch)
        {
            const std::uint64_t n = std::min(kBatch, count - first);
            ASSERT_TRUE(runs.ReadRecords(first, n, fromRuns.data())) << first;
            ASSERT_EQ(ntfs_mft_records_read(image.volume, first, static_cast<s64>(n),
                                            reinterpret_cast<MFT_RECORD*>(read.data())),
                      0);
            ASSERT_EQ(std::memcmp(fromRuns.data(), read.data(), n * size), 0) << "records from " << first;
        }
        // A record past the $MFT is in none of its runs.
        EXPECT_FALSE(runs.ReadRecords(count + 64, 1, fromRuns.data()));
    }
}

// An image cut short after it was opened: the records past its new end fail the read.
// The enumeration then goes on, counting the records it could not read as damaged.
TEST(MftRunsTest, ImageTruncatedAfterOpeningFailsTheRead)
{
    TempFolder folder;
    std::string path;
    ASSERT_NO_FATAL_FAILURE(path = BuiltImage(folder, 200));
    {
        MountedImage image(path, 0);
        ASSERT_NE(image.volume, nullptr);
        const MftRuns runs(image.volume, image.Range());
        ASSERT_TRUE(runs.Located());
        std::vector<std::uint8_t> records(16 * image.volume->mft_record_size);
        ASSERT_TRUE(runs.ReadRecords(0, 16, records.data()));
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(image.MftStart() + 4096)), 0);
        EXPECT_TRUE(runs.ReadRecords(0, 4, records.data())) << "the records still in the image";
        EXPECT_FALSE(runs.ReadRecords(0, 16, records.data()));
        EXPECT_FALSE(runs.ReadRecords(8, 1, records.data()));
    }

    ASSERT_NO_FATAL_FAILURE(path = BuiltImage(folder, 200));
    std::uint64_t mftStart = 0;
    {
        MountedImage image(path, 0);
        ASSERT_NE(image.volume, nullptr);
        mftStart = image.MftStart();
    }
    DWORD error = 0;
    std::unique_ptr<NtfsVolume> volume = NtfsVolume::Open(path, 0, 0, &error);
    ASSERT_NE(volume, nullptr) << "error " << error;
    // The first few records stay, the rest of the MFT is cut off.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(mftStart + 4096)), 0);
    const std::vector<EnumeratedRecord> records = EnumerateAll(*volume, 65536);
    EXPECT_LT(records.size(), 200u);
    EXPECT_GT(volume->DamagedRecords(), 0u);
}
} // namespace
} // namespace orva::ntfs::testing

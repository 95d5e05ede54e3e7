// SPDX-License-Identifier: GPL-3.0-or-later
// The volume provider hook: what a provider installs, what the layer checks before it asks
// the provider, and what is left when the provider is taken away.
#include "platform/VolumeProvider.h"
#include "platform/ChangeJournalControl.h"
#include "platform/File.h"
#include "platform/LastError.h"
#include "platform/Volume.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

using namespace orva::platform;

namespace
{
// One volume under P: whose journal query answers with a fixed identifier.
class CountingVolume final : public ProvidedVolume
{
public:
    // Only the file system name varies: the tests build an "NTFS" volume whose journal query is
    // passed on and a "FAT32" one that the layer refuses.
    explicit CountingVolume(std::u16string fileSystem) : m_fileSystem(std::move(fileSystem)) {}

    VolumeDescription Description() override
    {
        VolumeDescription description;
        description.volumeName = u"\\\\?\\Volume{0000b0b0-0000-0000-0000-000000000001}\\";
        description.letter = 'P';
        description.driveType = DRIVE_FIXED;
        description.fileSystem = m_fileSystem;
        description.serialNumber = 0x1234;
        description.readable = true;
        return description;
    }
    BOOL Control(DWORD code, LPVOID, DWORD, LPVOID outBuffer, DWORD, LPDWORD bytesReturned) override
    {
        // Counted before the code is looked at, so controls tells how many requests got past the
        // layer.
        ++controls;
        if (code != FSCTL_QUERY_USN_JOURNAL)
        {
            SetLastError(ERROR_INVALID_FUNCTION);
            return FALSE;
        }
        // Only UsnJournalID is set; seeing 0x77 tells the first test that the answer came from
        // this volume.
        USN_JOURNAL_DATA_V0 journal{};
        journal.UsnJournalID = 0x77;
        // Relies on the layer having checked the buffer size: the second test shows a buffer one
        // byte short refused while controls is still 0.
        std::memcpy(outBuffer, &journal, sizeof journal);
        *bytesReturned = sizeof journal;
        return TRUE;
    }
    BOOL Attributes(std::u16string_view, WIN32_FILE_ATTRIBUTE_DATA*) override
    {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    BOOL RootReference(ULONGLONG* frn) override
    {
        *frn = 0x0005000000000005ull;
        return TRUE;
    }
    ULONGLONG DamagedRecords() override { return 0; }
    // Gets +1 or -1 as handles on the volume open and close.
    void HandleCounted(int delta) override { handles += delta; }

    std::atomic<int> controls{0};
    std::atomic<int> handles{0};

private:
    std::u16string m_fileSystem;
};

class OneVolumeProvider final : public VolumeProvider
{
public:
    explicit OneVolumeProvider(std::u16string fileSystem)
        : volume(std::make_shared<CountingVolume>(std::move(fileSystem)))
    {
    }
    std::vector<std::shared_ptr<ProvidedVolume>> Volumes() override { return {volume}; }
    // Returning true is why the first test can expect ListVolumes to report exactly one volume.
    bool HidesMachineVolumes() override { return true; }

    std::shared_ptr<CountingVolume> volume;
};

class VolumeProviderTest : public ::testing::Test
{
protected:
    // Runs also when an assertion ends a test early, so no later test sees a provider that lived
    // on a finished test's stack.
    void TearDown() override { SetVolumeProvider(nullptr); }

    static HANDLE OpenDevice()
    {
        // OPEN_EXISTING: succeeds only while a provider lists a volume under P.
        return CreateFileW(u"\\\\.\\P:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    static BOOL QueryJournal(HANDLE device, USN_JOURNAL_DATA_V0* journal)
    {
        DWORD bytes = 0;
        // Exactly one USN_JOURNAL_DATA_V0 and a place for the byte count, the two things the layer
        // checks before it calls the volume.
        return DeviceIoControl(device, FSCTL_QUERY_USN_JOURNAL, nullptr, 0, journal, sizeof *journal, &bytes,
                               nullptr);
    }
};

TEST_F(VolumeProviderTest, OpenHandlesOutliveTheProviderThatListedTheVolume)
{
    OneVolumeProvider provider(u"NTFS");
    SetVolumeProvider(&provider);
    EXPECT_EQ(ListVolumes().size(), 1u);
    HANDLE device = OpenDevice();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    EXPECT_EQ(provider.volume->handles, 1);

    // With the provider removed, P: is unknown to new lookups and opens...
    SetVolumeProvider(nullptr);
    EXPECT_EQ(GetDriveTypeW(u"P:\\"), DRIVE_NO_ROOT_DIR);
    EXPECT_EQ(OpenDevice(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    USN_JOURNAL_DATA_V0 journal{};
    // ...yet the handle opened before still reaches the volume, and closing it still lowers the
    // volume's handle count.
    ASSERT_TRUE(QueryJournal(device, &journal));
    EXPECT_EQ(journal.UsnJournalID, 0x77u);
    EXPECT_TRUE(CloseHandle(device));
    EXPECT_EQ(provider.volume->handles, 0);
}

TEST_F(VolumeProviderTest, LayerRefusesBadRequestsBeforeAskingTheVolume)
{
    OneVolumeProvider fat(u"FAT32");
    SetVolumeProvider(&fat);
    HANDLE device = OpenDevice();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    USN_JOURNAL_DATA_V0 journal{};
    // FAT32: the layer itself answers ERROR_INVALID_FUNCTION, and Control is never called.
    EXPECT_FALSE(QueryJournal(device, &journal));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    EXPECT_TRUE(CloseHandle(device));
    EXPECT_EQ(fat.volume->controls, 0);

    OneVolumeProvider ntfs(u"NTFS");
    SetVolumeProvider(&ntfs);
    device = OpenDevice();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    DWORD bytes = 0;
    // One byte short of the structure: ERROR_INSUFFICIENT_BUFFER.
    EXPECT_FALSE(DeviceIoControl(device, FSCTL_QUERY_USN_JOURNAL, nullptr, 0, &journal, sizeof journal - 1,
                                 &bytes, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // No place for the byte count: ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(DeviceIoControl(device, FSCTL_QUERY_USN_JOURNAL, nullptr, 0, &journal, sizeof journal,
                                 nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ntfs.volume->controls, 0);
    // Only the well-formed request reaches Control.
    EXPECT_TRUE(QueryJournal(device, &journal));
    EXPECT_EQ(ntfs.volume->controls, 1);
    EXPECT_TRUE(CloseHandle(device));
}
} // namespace

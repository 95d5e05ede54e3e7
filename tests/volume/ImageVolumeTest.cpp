// SPDX-License-Identifier: GPL-3.0-or-later
// Image files made by orva-mkimage, attached in the drive map: listing, letters, NTFS
// information, root FRN, enumeration through a volume handle, journals kept beside the
// volume, attributes of an unmounted volume's entries, partitioned images.
#include "RunCommand.h"
#include "TempFolders.h"

#include "platform/ChangeJournalControl.h"
#include "platform/DriveMap.h"
#include "platform/File.h"
#include "platform/LastError.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Time.h"
#include "platform/Volume.h"
#include "platform/testing/ProfileWriteFailure.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace orva::platform;

namespace
{
// Reads the whole file as raw bytes. The journal tests compare these before and after to show the
// image is never written.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Lists the volumes again on every call, so each result reflects the drive map as it is now.
// Returns the first volume with that letter, or nullopt when none has it.
std::optional<VolumeDescription> VolumeWithLetter(char letter)
{
    for (VolumeDescription& volume : ListVolumes())
        if (volume.letter == letter)
            return volume;
    return std::nullopt;
}

// One enumerated record as the tests need it: its FRN, its parent's FRN, its attributes and its
// USN.
struct Enumerated
{
    ULONGLONG frn;
    ULONGLONG parent;
    DWORD attributes;
    USN usn;
};

// Every record of FSCTL_ENUM_USN_DATA from FRN 0 through to ERROR_HANDLE_EOF, by name.
std::map<std::u16string, Enumerated> EnumerateAll(HANDLE device, USN highUsn, DWORD bufferSize = 65536)
{
    // Keyed by file name, so a name that appears twice keeps only its last record. The tests use
    // names that are unique in their images.
    std::map<std::u16string, Enumerated> records;
    // Starts at FRN 0 with low USN 0, and the caller gives the high USN bound.
    MFT_ENUM_DATA_V0 request{0, 0, highUsn};
    // A vector of 64-bit elements keeps the output 8-byte aligned for the casts below. bufferSize
    // / 8 elements give bufferSize bytes.
    std::vector<ULONGLONG> buffer(bufferSize / 8);
    DWORD bytes = 0;
    while (DeviceIoControl(device, FSCTL_ENUM_USN_DATA, &request, sizeof request, buffer.data(), bufferSize,
                           &bytes, nullptr))
    {
        auto* base = reinterpret_cast<BYTE*>(buffer.data());
        // Each output buffer starts with an 8-byte FRN at which to continue, and the records
        // follow it. The loop steps by each record's RecordLength until it reaches the bytes
        // returned.
        for (DWORD offset = 8; offset < bytes;)
        {
            auto* record = reinterpret_cast<USN_RECORD_V2*>(base + offset);
            // FileNameLength counts bytes, and halving it gives UTF-16 units. FileName is not
            // NUL-terminated, so the length bounds the string.
            records[std::u16string(record->FileName, record->FileNameLength / 2)] = {
                record->FileReferenceNumber, record->ParentFileReferenceNumber, record->FileAttributes,
                record->Usn};
            offset += record->RecordLength;
        }
        // The next call resumes at the FRN from the buffer's header. The loop ends only when a
        // call fails, which must be with ERROR_HANDLE_EOF.
        request.StartFileReferenceNumber = buffer[0];
    }
    EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
    return records;
}

HANDLE OpenDevice(char letter)
{
    // Builds the device path "\\.\X:" for the letter, with a terminating 0.
    const char16_t path[] = {u'\\', u'\\', u'.', u'\\', static_cast<char16_t>(letter), u':', 0};
    // Opened for reading and writing with both shared, because the journal create and delete
    // requests are sent through this handle.
    return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

class ImageVolumeTest : public ::testing::Test
{
protected:
    // An NTFS image with a folder and a file (size 1234, written 2020-09-13 12:26:40 UTC).
    std::filesystem::path MakeImage(const std::string& name, const std::string& options = {},
                                    const std::string& entries = "docs/\ndocs/a.txt\t1234\t1600000000\n")
    {
        // Entry list: a line ending in '/' is a folder, and a file line may carry a tab-separated
        // size and Unix write time. The default file gets size 1234 at time 1600000000, which the
        // attribute test checks.
        const std::filesystem::path list = m_folders.Root() / "entries.txt";
        std::ofstream(list) << entries;
        const std::filesystem::path image = m_folders.Root() / name;
        std::string output;
        // A failing orva-mkimage marks the test failed and shows its output, but the image path is
        // still returned to the caller.
        EXPECT_EQ(RunCommand(std::string(ORVA_MKIMAGE) + " --from-list " + list.string() + " " + options +
                                 " " + image.string(),
                             &output),
                  0)
            << output;
        return image;
    }

    TempFolders m_folders;
};

TEST_F(ImageVolumeTest, AttachedImageIsListedAsNtfsWithItsSerialAndPaths)
{
    const auto image = MakeImage("plain.img", "--label Plain");
    // Partition 0 attaches the whole image file.
    ASSERT_TRUE(AttachImage('E', image.string(), 0));

    std::optional<VolumeDescription> volume = VolumeWithLetter('E');
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->fileSystem, u"NTFS");
    EXPECT_EQ(volume->driveType, DRIVE_FIXED);
    EXPECT_TRUE(volume->readable);
    EXPECT_EQ(volume->source, image.string());

    // Windows reports the low 32 bits of the boot sector's 64-bit serial at 0x48.
    const std::string boot = ReadFile(image).substr(0, 512);
    DWORD expectedSerial = 0;
    // memcpy reads the four bytes without an unaligned access. On this little-endian host they are
    // the serial's low half.
    std::memcpy(&expectedSerial, boot.data() + 0x48, 4);
    WCHAR label[MAX_PATH], fileSystem[MAX_PATH];
    DWORD serial = 0;
    ASSERT_TRUE(GetVolumeInformationW(volume->volumeName.c_str(), label, MAX_PATH, &serial, nullptr, nullptr,
                                      fileSystem, MAX_PATH));
    EXPECT_EQ(serial, expectedSerial);
    EXPECT_EQ(std::u16string(label), u"Plain");
    EXPECT_EQ(std::u16string(fileSystem), u"NTFS");

    WCHAR paths[MAX_PATH];
    DWORD length = 0;
    ASSERT_TRUE(GetVolumePathNamesForVolumeNameW(volume->volumeName.c_str(), paths, MAX_PATH, &length));
    // Only "E:\" and its NUL, then the closing NUL, for 5 units. An attached image has no Linux
    // mount point to list.
    EXPECT_EQ(std::u16string(paths, length), std::u16string(u"E:\\\0\0", 5));

    bool enumerated = false;
    WCHAR name[MAX_PATH];
    HANDLE search = FindFirstVolumeW(name, MAX_PATH);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    // FindFirstVolumeW has already filled `name`, so the do-while checks it before fetching the
    // next one. The loop stops when FindNextVolumeW fails.
    do
        enumerated = enumerated || volume->volumeName == name;
    while (FindNextVolumeW(search, name, MAX_PATH));
    FindVolumeClose(search);
    EXPECT_TRUE(enumerated);

    // After a detach the letter is gone, and a second detach fails with ERROR_INVALID_DRIVE.
    ASSERT_TRUE(DetachImage('E'));
    EXPECT_FALSE(VolumeWithLetter('E'));
    EXPECT_FALSE(DetachImage('E'));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DRIVE);
}

TEST_F(ImageVolumeTest, AttachRefusesBadInput)
{
    const auto image = MakeImage("plain.img");
    const auto notAFileSystem = m_folders.Root() / "zeros.img";
    // A megabyte of zero bytes holds no file system it could recognize.
    std::ofstream(notAFileSystem) << std::string(1 << 20, '\0');
    ASSERT_TRUE(AttachImage('E', image.string(), 0));
    struct Case
    {
        char letter;
        std::string path;
        unsigned partition;
        DWORD error;
    };
    // A taken letter gives ERROR_ALREADY_EXISTS even with an unusable path. So does the same image
    // under a second letter. Partition 2 of an unpartitioned image, and a letter that is not a
    // letter, are invalid parameters. A folder is not a volume.
    const Case cases[] = {
        {'F', (m_folders.Root() / "missing.img").string(), 0, ERROR_FILE_NOT_FOUND},
        {'F', notAFileSystem.string(), 0, ERROR_UNRECOGNIZED_VOLUME},
        {'F', m_folders.Root().string(), 0, ERROR_UNRECOGNIZED_VOLUME},
        {'E', notAFileSystem.string(), 0, ERROR_ALREADY_EXISTS},
        {'F', image.string(), 0, ERROR_ALREADY_EXISTS}, // the same volume twice
        {'F', image.string(), 2, ERROR_INVALID_PARAMETER},
        {'1', image.string(), 0, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path + " under " + c.letter);
        EXPECT_FALSE(AttachImage(c.letter, c.path, c.partition));
        EXPECT_EQ(GetLastError(), c.error);
    }
    // None of the refused attaches left F in the drive map.
    EXPECT_FALSE(VolumeWithLetter('F'));
}

TEST_F(ImageVolumeTest, RootGivesRecordFiveAndEnumerationLinksItsEntries)
{
    const auto image = MakeImage("plain.img");
    ASSERT_TRUE(AttachImage('E', image.string(), 0));

    HANDLE root = CreateFileW(u"E:\\", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(root, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION information{};
    ASSERT_TRUE(GetFileInformationByHandle(root, &information));
    CloseHandle(root);
    // The low 48 bits of the FRN are the record number and the top 16 are its sequence number.
    // NTFS's root directory is record 5.
    const ULONGLONG rootFrn = (ULONGLONG{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    EXPECT_EQ(rootFrn & 0xFFFFFFFFFFFFull, 5u);
    EXPECT_NE(rootFrn >> 48, 0u); // the sequence number is kept

    HANDLE device = OpenDevice('E');
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    // A buffer that holds only a few records forces continuations.
    std::map<std::u16string, Enumerated> records = EnumerateAll(device, 0x7FFFFFFFFFFFFFFFll, 256);
    CloseHandle(device);
    ASSERT_TRUE(records.count(u"docs") && records.count(u"a.txt"));
    // The folder's parent must be the root's full FRN, sequence number included, as the root
    // handle reported it.
    EXPECT_EQ(records[u"docs"].parent, rootFrn);
    EXPECT_TRUE(records[u"docs"].attributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(records[u"a.txt"].parent, records[u"docs"].frn);
    EXPECT_FALSE(records[u"a.txt"].attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(ImageVolumeTest, JournalIsKeptBesideTheVolumeAndTheImageIsNeverWritten)
{
    const auto image = MakeImage("plain.img");
    // Saved before attaching, so the final comparison shows that nothing the test does writes into
    // the image.
    const std::string before = ReadFile(image);
    ASSERT_TRUE(AttachImage('E', image.string(), 0));
    HANDLE device = OpenDevice('E');
    ASSERT_NE(device, INVALID_HANDLE_VALUE);

    USN_JOURNAL_DATA_V0 journal{};
    DWORD bytes = 0;
    // A freshly attached image has no journal until one is created.
    EXPECT_FALSE(DeviceIoControl(device, FSCTL_QUERY_USN_JOURNAL, nullptr, 0, &journal, sizeof journal,
                                 &bytes, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_JOURNAL_NOT_ACTIVE);

    // Maximum size of 8 MiB and allocation delta of 1 MiB. The query must report both back
    // unchanged.
    CREATE_USN_JOURNAL_DATA create{8388608, 1048576};
    ASSERT_TRUE(DeviceIoControl(device, FSCTL_CREATE_USN_JOURNAL, &create, sizeof create, nullptr, 0, &bytes,
                                nullptr));
    ASSERT_TRUE(DeviceIoControl(device, FSCTL_QUERY_USN_JOURNAL, nullptr, 0, &journal, sizeof journal, &bytes,
                                nullptr));
    EXPECT_EQ(bytes, sizeof journal);
    EXPECT_NE(journal.UsnJournalID, 0u);
    EXPECT_EQ(journal.MaximumSize, 8388608u);
    EXPECT_EQ(journal.AllocationDelta, 1048576u);
    // Enumerating only up to NextUsn: every record returned must carry a lower USN.
    for (const auto& [name, record] : EnumerateAll(device, journal.NextUsn))
        EXPECT_LT(record.usn, journal.NextUsn) << ToUtf8(name);
    // The journal is recorded in the journals file beside the volume, not in the image.
    EXPECT_NE(ReadFile(m_folders.Journals()).find("UsnJournalID"), std::string::npos);

    // A second handle, and a later run, see the same journal.
    HANDLE again = OpenDevice('E');
    USN_JOURNAL_DATA_V0 seen{};
    ASSERT_TRUE(
        DeviceIoControl(again, FSCTL_QUERY_USN_JOURNAL, nullptr, 0, &seen, sizeof seen, &bytes, nullptr));
    EXPECT_EQ(seen.UsnJournalID, journal.UsnJournalID);
    EXPECT_EQ(seen.NextUsn, journal.NextUsn);
    CloseHandle(again);

    // A delete with an identifier other than the current one fails with ERROR_INVALID_PARAMETER
    // and leaves the journal. The right one removes both the journal and its record from the file.
    DELETE_USN_JOURNAL_DATA wrong{journal.UsnJournalID + 1, USN_DELETE_FLAG_DELETE};
    EXPECT_FALSE(
        DeviceIoControl(device, FSCTL_DELETE_USN_JOURNAL, &wrong, sizeof wrong, nullptr, 0, &bytes, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    DELETE_USN_JOURNAL_DATA right{journal.UsnJournalID, USN_DELETE_FLAG_DELETE};
    EXPECT_TRUE(
        DeviceIoControl(device, FSCTL_DELETE_USN_JOURNAL, &right, sizeof right, nullptr, 0, &bytes, nullptr));
    EXPECT_FALSE(DeviceIoControl(device, FSCTL_QUERY_USN_JOURNAL, nullptr, 0, &journal, sizeof journal,
                                 &bytes, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_JOURNAL_NOT_ACTIVE);
    EXPECT_EQ(ReadFile(m_folders.Journals()).find("UsnJournalID"), std::string::npos);
    CloseHandle(device);

    // The create, query and delete above must all have left the image bytes as they were.
    EXPECT_TRUE(ReadFile(image) == before) << "the image changed";
}

// A create whose write of journals.ini fails leaves the record as it was (none, or the
// earlier one with its own sizes), and one that succeeds records every field: never an
// identifier with a NextUsn or sizes missing or from another create.
TEST_F(ImageVolumeTest, JournalRecordIsWrittenWholeOrNotAtAll)
{
    ASSERT_TRUE(AttachImage('E', MakeImage("plain.img").string(), 0));
    HANDLE device = OpenDevice('E');
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    DWORD bytes = 0;
    // The error of a create; profile writes fail after `allowedWrites` of them, if given.
    auto create = [&](CREATE_USN_JOURNAL_DATA request, std::optional<unsigned> allowedWrites = std::nullopt) {
        if (allowedWrites)
            orva::platform::testing::ProfileWriteFailAfter(*allowedWrites);
        const BOOL created = DeviceIoControl(device, FSCTL_CREATE_USN_JOURNAL, &request, sizeof request, nullptr,
                                             0, &bytes, nullptr);
        const DWORD error = created ? ERROR_SUCCESS : GetLastError();
        orva::platform::testing::ProfileWriteFailNone();
        return error;
    };
    // Returns nullopt only when there is no journal. Any other error fails the EXPECT.
    auto query = [&]() -> std::optional<USN_JOURNAL_DATA_V0> {
        USN_JOURNAL_DATA_V0 journal{};
        if (DeviceIoControl(device, FSCTL_QUERY_USN_JOURNAL, nullptr, 0, &journal, sizeof journal, &bytes, nullptr))
            return journal;
        EXPECT_EQ(GetLastError(), ERROR_JOURNAL_NOT_ACTIVE);
        return std::nullopt;
    };
    // 8 << 20 is 8,388,608 bytes and 1 << 20 is 1,048,576. The second request doubles both.
    const CREATE_USN_JOURNAL_DATA first{8 << 20, 1 << 20};
    const CREATE_USN_JOURNAL_DATA second{16 << 20, 2 << 20};
    // This first journal's NextUsn is the reference. Each later create, failed or not, must end
    // with this same value.
    ASSERT_EQ(create(first), ERROR_SUCCESS);
    const std::optional<USN_JOURNAL_DATA_V0> reference = query();
    ASSERT_TRUE(reference);
    ASSERT_GT(reference->NextUsn, 0);

    // Each pass lets one more profile write through before failures begin, so writes fail from the
    // first, second, third and fourth onwards in turn.
    for (unsigned allowed = 0; allowed < 4; ++allowed)
    {
        SCOPED_TRACE("profile writes allowed: " + std::to_string(allowed));
        // No journal yet.
        std::filesystem::remove(m_folders.Journals());
        const DWORD error = create(first, allowed);
        // With every write refused, nothing can be recorded, so the create must report failure.
        if (allowed == 0)
        {
            EXPECT_NE(error, ERROR_SUCCESS) << "a create succeeded with every write refused";
        }
        const std::optional<USN_JOURNAL_DATA_V0> made = query();
        if (error != ERROR_SUCCESS)
        {
            // A failed create must report ERROR_DISK_FULL and leave no journal at all. A create
            // without failures then records one, so the checks below always start from a whole
            // record.
            EXPECT_EQ(error, ERROR_DISK_FULL);
            EXPECT_FALSE(made) << "a failed create left identifier 0x" << std::hex << made->UsnJournalID;
            ASSERT_EQ(create(first), ERROR_SUCCESS);
        }
        const std::optional<USN_JOURNAL_DATA_V0> recorded = query();
        ASSERT_TRUE(recorded);
        EXPECT_NE(recorded->UsnJournalID, 0u);
        EXPECT_EQ(recorded->NextUsn, reference->NextUsn);
        EXPECT_EQ(recorded->MaximumSize, first.MaximumSize);
        EXPECT_EQ(recorded->AllocationDelta, first.AllocationDelta);

        // A journal recorded: a create with other sizes keeps its identifier and NextUsn
        // and changes both sizes, or on failure neither.
        const bool changed = create(second, allowed) == ERROR_SUCCESS;
        const std::optional<USN_JOURNAL_DATA_V0> after = query();
        ASSERT_TRUE(after);
        EXPECT_EQ(after->UsnJournalID, recorded->UsnJournalID);
        EXPECT_EQ(after->NextUsn, reference->NextUsn);
        EXPECT_EQ(after->MaximumSize, (changed ? second : first).MaximumSize);
        EXPECT_EQ(after->AllocationDelta, (changed ? second : first).AllocationDelta);
    }

    // An identifier without its NextUsn, as four separate key writes could leave it, is
    // no journal; a create then records a whole new one.
    const std::optional<VolumeDescription> volume = VolumeWithLetter('E');
    ASSERT_TRUE(volume);
    std::filesystem::remove(m_folders.Journals());
    // Writes only the identifier key into a fresh journals file, the state a write that stopped
    // after its first key would leave.
    ASSERT_TRUE(WritePrivateProfileStringW(volume->volumeName.c_str(), u"UsnJournalID", u"0x0000000000000077",
                                           ToUtf16(m_folders.Journals().string()).c_str()));
    EXPECT_FALSE(query());
    ASSERT_EQ(create(first), ERROR_SUCCESS);
    const std::optional<USN_JOURNAL_DATA_V0> remade = query();
    ASSERT_TRUE(remade);
    // The create must make a new identifier rather than adopt the stray 0x77, and with the usual
    // NextUsn.
    EXPECT_NE(remade->UsnJournalID, 0x77u);
    EXPECT_EQ(remade->NextUsn, reference->NextUsn);
    CloseHandle(device);
}

TEST_F(ImageVolumeTest, OnDiskJournalIsReportedAndNeitherReplacedNorDeleted)
{
    // The image carries its own on-disk journal with identifier 4242.
    const auto image = MakeImage("journal.img", "--usn-journal --journal-id 4242");
    const std::string before = ReadFile(image);
    ASSERT_TRUE(AttachImage('J', image.string(), 0));
    HANDLE device = OpenDevice('J');
    ASSERT_NE(device, INVALID_HANDLE_VALUE);

    USN_JOURNAL_DATA_V0 journal{};
    DWORD bytes = 0;
    ASSERT_TRUE(DeviceIoControl(device, FSCTL_QUERY_USN_JOURNAL, nullptr, 0, &journal, sizeof journal, &bytes,
                                nullptr));
    EXPECT_EQ(journal.UsnJournalID, 4242u);
    CREATE_USN_JOURNAL_DATA create{1 << 20, 1 << 16};
    // A create on a volume whose journal is on disk succeeds but replaces nothing. The later query
    // still shows 4242 with the same maximum size.
    EXPECT_TRUE(DeviceIoControl(device, FSCTL_CREATE_USN_JOURNAL, &create, sizeof create, nullptr, 0, &bytes,
                                nullptr));
    DELETE_USN_JOURNAL_DATA remove{4242, USN_DELETE_FLAG_DELETE};
    EXPECT_FALSE(DeviceIoControl(device, FSCTL_DELETE_USN_JOURNAL, &remove, sizeof remove, nullptr, 0, &bytes,
                                 nullptr));
    // The on-disk journal cannot be deleted through the handle: ERROR_ACCESS_DENIED.
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    USN_JOURNAL_DATA_V0 after{};
    ASSERT_TRUE(
        DeviceIoControl(device, FSCTL_QUERY_USN_JOURNAL, nullptr, 0, &after, sizeof after, &bytes, nullptr));
    EXPECT_EQ(after.UsnJournalID, 4242u);
    EXPECT_EQ(after.MaximumSize, journal.MaximumSize);
    CloseHandle(device);
    // Nothing about this volume's journal may be recorded in the journals file. The image bytes
    // must be unchanged too.
    EXPECT_FALSE(std::filesystem::exists(m_folders.Journals()) &&
                 ReadFile(m_folders.Journals()).find("UsnJournalID") != std::string::npos);
    EXPECT_TRUE(ReadFile(image) == before) << "the image changed";
}

TEST_F(ImageVolumeTest, AttributesOfAnUnmountedVolumeComeFromTheVolume)
{
    const auto image = MakeImage("plain.img");
    ASSERT_TRUE(AttachImage('E', image.string(), 0));
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // The image is attached but not mounted, so the size and write time must come from the NTFS
    // entries themselves.
    ASSERT_TRUE(GetFileAttributesExW(u"E:\\docs\\a.txt", GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, 1234u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    const FILETIME written = FileTimeFromUnix(1600000000, 0);
    EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, written.dwLowDateTime);
    EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, written.dwHighDateTime);
    // A lower-case letter and forward slashes lead to the same folder.
    ASSERT_TRUE(GetFileAttributesExW(u"e:/docs", GetFileExInfoStandard, &data));
    EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_FALSE(GetFileAttributesExW(u"E:\\docs\\missing.txt", GetFileExInfoStandard, &data));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Look-ups follow the drive map as another process leaves it, from the very next one on:
// a letter orva-drive detaches is gone, one it attaches leads into the image.
TEST_F(ImageVolumeTest, LookUpsSeeTheDriveMapAnotherProcessChanged)
{
    const auto image = MakeImage("plain.img");
    ASSERT_TRUE(AttachImage('E', image.string(), 0));
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(u"E:\\docs\\a.txt", GetFileExInfoStandard, &data));
    std::string output;
    // orva-drive runs in its own process. The very next look-up here must miss the detached letter
    // and fail with ERROR_PATH_NOT_FOUND.
    ASSERT_EQ(RunCommand(std::string(ORVA_DRIVE) + " detach E:", &output), 0) << output;
    EXPECT_FALSE(GetFileAttributesExW(u"E:\\docs\\a.txt", GetFileExInfoStandard, &data));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // An attach under G by the other process must be visible to the next look-up in this one.
    ASSERT_EQ(RunCommand(std::string(ORVA_DRIVE) + " attach G: " + image.string(), &output), 0) << output;
    ASSERT_TRUE(GetFileAttributesExW(u"G:\\docs\\a.txt", GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, 1234u);
}

// A change the drive map does not show (the image file replaced under its name) shows
// once the kept table is old; the look-up that finds it old answers from it at once,
// without waiting for the block devices, and a thread of its own probes again.
TEST_F(ImageVolumeTest, OldTableAnswersWhileAThreadProbesAgain)
{
    const auto first = MakeImage("first.img", "--serial 0x1111");
    const auto second = MakeImage("second.img", "--serial 0x2222");
    const auto attached = m_folders.Root() / "attached.img";
    // Attaches a copy, so that second.img can later be renamed over it while first.img stays as it
    // was.
    std::filesystem::copy_file(first, attached);
    ASSERT_TRUE(AttachImage('E', attached.string(), 0));
    std::optional<VolumeDescription> volume = VolumeWithLetter('E');
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->serialNumber, 0x1111u);

    // Replacing the file under the same name leaves the drive map as it was, so only a new probe
    // of the image can see the change.
    std::filesystem::rename(second, attached);
    // After this wait the first look-up must still report the old serial. It answers from the kept
    // table at once instead of waiting for the probe it starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    volume = VolumeWithLetter('E');
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->serialNumber, 0x1111u);
    // Polls every 20 ms, for up to 30 s, until the probe's result shows the new serial.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (volume && volume->serialNumber != 0x2222u && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        volume = VolumeWithLetter('E');
    }
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->serialNumber, 0x2222u);
    // Read through the volume found by its letter: the new image's.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    EXPECT_TRUE(GetFileAttributesExW(u"E:\\docs\\a.txt", GetFileExInfoStandard, &data));
}

TEST_F(ImageVolumeTest, UnicodeAndLongNamesAreEnumeratedAndLookedUp)
{
    // 251 'n' characters plus ".txt" make 255.
    const std::string longName = std::string(251, 'n') + ".txt"; // 255 characters
    // A folder with a CJK name holding an accented file of size 77, and the long name at the root
    // with size 5. No write times are given.
    const auto image = MakeImage("unicode.img", "", "文件夹/\n文件夹/résumé.txt\t77\n" + longName + "\t5\n");
    ASSERT_TRUE(AttachImage('U', image.string(), 0));
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(u"U:\\文件夹\\résumé.txt", GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, 77u);
    ASSERT_TRUE(GetFileAttributesExW((u"U:\\" + ToUtf16(longName)).c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, 5u);

    HANDLE device = OpenDevice('U');
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    std::map<std::u16string, Enumerated> records = EnumerateAll(device, 0x7FFFFFFFFFFFFFFFll);
    CloseHandle(device);
    // All three names must come back through enumeration as the same UTF-16 strings, and the
    // file's parent FRN must be the folder's.
    ASSERT_TRUE(records.count(u"文件夹") && records.count(u"résumé.txt") && records.count(ToUtf16(longName)));
    EXPECT_EQ(records[u"résumé.txt"].parent, records[u"文件夹"].frn);
}

TEST_F(ImageVolumeTest, PartitionOfAGptImageIsNamedByItsPartitionGuid)
{
    const auto image = MakeImage("gpt.img", "--partition gpt");
    // The GPT image has no partition 3. Partition 1 is its first one.
    EXPECT_FALSE(AttachImage('G', image.string(), 3));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(AttachImage('G', image.string(), 1));
    std::optional<VolumeDescription> volume = VolumeWithLetter('G');
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->fileSystem, u"NTFS");

    // The first entry of the GPT entry array (LBA 2): its unique GUID at offset 16, in
    // the mixed-endian layout of GUIDs.
    const std::string entry = ReadFile(image).substr(1024 + 16, 16);
    const auto* b = reinterpret_cast<const unsigned char*>(entry.data());
    char guid[40];
    // The first three GUID fields are stored little-endian, so their bytes are reversed. The last
    // eight are printed in stored order, in lower-case hex.
    std::snprintf(guid, sizeof guid, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    // The volume name must be built from that partition GUID.
    EXPECT_EQ(ToUtf8(volume->volumeName), "\\\\?\\Volume{" + std::string(guid) + "}\\");

    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(u"G:\\docs\\a.txt", GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, 1234u);
}

TEST_F(ImageVolumeTest, OtherFileSystemsAreListedButRefuseTheControlCodes)
{
    const auto image = m_folders.Root() / "linux.img";
    std::string output;
    // An 8 MiB ext4 image with a fixed UUID. The test skips when mke2fs cannot run.
    if (RunCommand("mke2fs -q -F -t ext4 -U 0a1b2c3d-0000-4000-8000-000000000001 " + image.string() + " 8M",
                   &output) != 0)
        GTEST_SKIP() << "mke2fs is not available: " << output;
    ASSERT_TRUE(AttachImage('X', image.string(), 0));
    std::optional<VolumeDescription> volume = VolumeWithLetter('X');
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->fileSystem, u"ext4");
    // The serial is the UUID's first 32 bits read in written order: 0a1b2c3d.
    EXPECT_EQ(volume->serialNumber, 0x0a1b2c3du);

    HANDLE device = OpenDevice('X');
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    USN_JOURNAL_DATA_V0 journal{};
    DWORD bytes = 0;
    EXPECT_FALSE(DeviceIoControl(device, FSCTL_QUERY_USN_JOURNAL, nullptr, 0, &journal, sizeof journal,
                                 &bytes, nullptr));
    // On a file system other than NTFS, both the journal query and the enumeration fail with
    // ERROR_INVALID_FUNCTION rather than returning data.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    MFT_ENUM_DATA_V0 request{0, 0, 1000};
    // The output buffer is 8-byte aligned like the one in EnumerateAll, so the call is refused
    // only for the file system.
    alignas(8) BYTE buffer[256];
    EXPECT_FALSE(DeviceIoControl(device, FSCTL_ENUM_USN_DATA, &request, sizeof request, buffer, sizeof buffer,
                                 &bytes, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    CloseHandle(device);
}

// A user who may not read the image still sees it listed, from what the drive map
// recorded, but cannot open its device: the volume is refused, not half-used.
TEST_F(ImageVolumeTest, UnreadableImageIsListedButItsDeviceRefused)
{
    // Dropping to another user needs setuid and setgid, which only root may call here.
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const auto image = MakeImage("private.img");
    ASSERT_TRUE(AttachImage('P', image.string(), 0));
    // The image becomes readable only by its owner. The folders and the drive map are opened to
    // everyone, so the image alone is unreadable to the other user.
    std::filesystem::permissions(image,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::permissions(m_folders.Root(), std::filesystem::perms::all);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_folders.Root()))
        if (entry.is_directory())
            std::filesystem::permissions(entry.path(), std::filesystem::perms::all);
    // Inside the child, exit codes 3 to 6 name the step that failed. A listed volume that is
    // unreadable, still NTFS, with volume information and a fixed drive type, but a device that
    // opens only with ERROR_ACCESS_DENIED, gives 0.
    std::filesystem::permissions(m_folders.DriveMap(), std::filesystem::perms::all);

    // In a child process that gives up root for good.
    EXPECT_EXIT(
        {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                std::_Exit(3);
            std::optional<VolumeDescription> volume = VolumeWithLetter('P');
            if (!volume || volume->readable || volume->fileSystem != u"NTFS")
                std::_Exit(4);
            WCHAR fileSystem[MAX_PATH];
            if (!GetVolumeInformationW(u"P:\\", nullptr, 0, nullptr, nullptr, nullptr, fileSystem,
                                       MAX_PATH) ||
                GetDriveTypeW(volume->volumeName.c_str()) != DRIVE_FIXED)
                std::_Exit(5);
            HANDLE device = OpenDevice('P');
            if (device != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED)
                std::_Exit(6);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Two NTFS file systems in one MBR disk image, built here: attaching the disk gives the
// letter to its first partition; the second, a Windows file system seen for the first
// time, takes the first free letter from C, and keeps it in later runs.
TEST_F(ImageVolumeTest, NewWindowsVolumeTakesFirstFreeLetterAndKeepsIt)
{
    // Each image file is read whole, to be copied into one disk image behind an MBR.
    const std::string first = ReadFile(MakeImage("one.img"));
    const std::string second = ReadFile(MakeImage("two.img", "--label Second"));
    // The first partition starts 1 MiB into the disk, and the second directly follows the first.
    constexpr size_t kStart = 1 << 20;
    std::string disk(kStart + first.size() + second.size(), '\0');
    auto putEntry = [&](int index, size_t offset, size_t size)
    {
        // MBR partition entries are 16 bytes each, starting at 0x1BE. The type byte is at 4, the
        // start LBA at 8 and the sector count at 12, both as 32-bit values in 512-byte sectors,
        // stored in host order.
        unsigned char* entry = reinterpret_cast<unsigned char*>(&disk[0x1BE + 16 * index]);
        entry[4] = 0x07; // NTFS
        const std::uint32_t lba = static_cast<std::uint32_t>(offset / 512),
                            count = static_cast<std::uint32_t>(size / 512);
        std::memcpy(entry + 8, &lba, 4);
        std::memcpy(entry + 12, &count, 4);
    };
    putEntry(0, kStart, first.size());
    putEntry(1, kStart + first.size(), second.size());
    // The boot signature bytes at 510 and 511, after the partition table.
    disk[510] = '\x55';
    disk[511] = '\xAA';
    disk.replace(kStart, first.size(), first);
    disk.replace(kStart + first.size(), second.size(), second);
    const auto diskPath = m_folders.Root() / "disk.img";
    std::ofstream(diskPath, std::ios::binary) << disk;

    // K goes to the first partition. The second, labelled Second, must be given C.
    ASSERT_TRUE(AttachImage('K', diskPath.string(), 0));
    std::optional<VolumeDescription> secondVolume = VolumeWithLetter('C');
    ASSERT_TRUE(secondVolume);
    EXPECT_EQ(secondVolume->label, u"Second");
    ASSERT_TRUE(VolumeWithLetter('K'));
    EXPECT_EQ(VolumeWithLetter('K')->label, u"");

    // A later run (another process) reads the same letters from the drive map.
    std::string output;
    // A separate orva-drive process lists C as a fixed NTFS volume under the same volume name,
    // read from the drive map.
    ASSERT_EQ(RunCommand(std::string(ORVA_DRIVE) + " list", &output), 0) << output;
    EXPECT_NE(output.find("C:  fixed     NTFS"), std::string::npos) << output;
    EXPECT_NE(output.find(ToUtf8(secondVolume->volumeName)), std::string::npos) << output;

    // The letter stays reserved for that volume while it is away: the next new Windows
    // volume takes D.
    ASSERT_TRUE(DetachImage('K'));
    EXPECT_FALSE(VolumeWithLetter('C'));
    EXPECT_FALSE(AttachImage('C', m_folders.Root() / "one.img", 0));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // Attaching the disk again gives C back to the same volume.
    ASSERT_TRUE(AttachImage('K', diskPath.string(), 0));
    EXPECT_EQ(VolumeWithLetter('C')->volumeName, secondVolume->volumeName);
}
} // namespace

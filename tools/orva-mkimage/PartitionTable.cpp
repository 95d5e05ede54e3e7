// SPDX-License-Identifier: GPL-3.0-or-later
#include "PartitionTable.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace orva::mkimage
{
namespace
{
constexpr std::uint64_t kSector = 512;
constexpr std::uint64_t kGptEntries = 128;
constexpr std::uint64_t kGptEntrySize = 128;
// 128 entries of 128 bytes fill 16384 bytes, or 32 sectors of 512. With the MBR and the header
// before them, the first usable sector is 34.
constexpr std::uint64_t kGptArraySectors = kGptEntries * kGptEntrySize / kSector; // 32
constexpr std::size_t kMbrTable = 446;
constexpr std::size_t kMbrDiskSignature = 440;
constexpr std::uint8_t kMbrTypeNtfs = 0x07;
constexpr std::uint8_t kMbrTypeProtective = 0xEE;
// Microsoft basic data, EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, in its on-disk byte order.
constexpr std::uint8_t kBasicDataType[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                             0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};

template <typename T> void Put(std::uint8_t* at, T value)
{
    std::memcpy(at, &value, sizeof value); // little-endian host, as the formats are
}

void RandomGuid(std::uint8_t* guid)
{
    // Each draw from random_device gives an unsigned int stored as 4 bytes, so four draws fill the
    // 16 bytes.
    std::random_device random;
    for (int i = 0; i < 16; i += 4)
        Put<std::uint32_t>(guid + i, random());
    // The GUID's third field is stored little-endian, so its high byte, which carries the version,
    // is byte 7. Byte 8 begins the bytes stored in order and carries the variant.
    guid[7] = static_cast<std::uint8_t>((guid[7] & 0x0F) | 0x40); // version 4
    guid[8] = static_cast<std::uint8_t>((guid[8] & 0x3F) | 0x80); // variant 1
}

bool WriteAt(int fd, const void* data, std::size_t size, std::uint64_t offset, std::string* error)
{
    std::size_t done = 0;
    while (done < size)
    {
        // pwrite may write fewer bytes than asked. The loop resumes at the matching file offset,
        // and a call interrupted by a signal is retried.
        const ssize_t wrote = ::pwrite(fd, static_cast<const char*>(data) + done, size - done,
                                       static_cast<off_t>(offset + done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
        {
            *error = std::string("cannot write the image: ") + std::strerror(errno);
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// One MBR partition entry in LBA form; the CHS fields say "beyond CHS range".
void PutMbrEntry(std::uint8_t* sector, std::uint8_t type, std::uint64_t firstSector, std::uint64_t sectors)
{
    // Only the first of the four table entries is filled. Its status byte stays 0, so the
    // partition is not marked bootable.
    std::uint8_t* entry = sector + kMbrTable;
    const std::uint8_t chs[3] = {0xFE, 0xFF, 0xFF};
    std::memcpy(entry + 1, chs, 3);
    entry[4] = type;
    std::memcpy(entry + 5, chs, 3);
    Put<std::uint32_t>(entry + 8, static_cast<std::uint32_t>(firstSector));
    // A partition of more than 0xFFFFFFFF sectors is recorded with the largest count the 32-bit
    // field can hold.
    Put<std::uint32_t>(entry + 12, static_cast<std::uint32_t>(std::min<std::uint64_t>(sectors, 0xFFFFFFFF)));
    sector[510] = 0x55;
    sector[511] = 0xAA;
}

void PutGptHeader(std::uint8_t* sector, std::uint64_t myLba, std::uint64_t alternateLba,
                  std::uint64_t entriesLba, std::uint64_t lastUsable, const std::uint8_t* diskGuid,
                  std::uint32_t entriesCrc)
{
    std::memcpy(sector, "EFI PART", 8);
    // Revision 1.0 with a 92-byte header; the rest of the sector stays zero.
    Put<std::uint32_t>(sector + 8, 0x00010000);
    Put<std::uint32_t>(sector + 12, 92);
    Put<std::uint64_t>(sector + 24, myLba);
    Put<std::uint64_t>(sector + 32, alternateLba);
    // First usable LBA: MBR at 0, header at 1 and the 32-sector array from 2, giving 34.
    Put<std::uint64_t>(sector + 40, kGptArraySectors + 2);
    Put<std::uint64_t>(sector + 48, lastUsable);
    std::memcpy(sector + 56, diskGuid, 16);
    Put<std::uint64_t>(sector + 72, entriesLba);
    Put<std::uint32_t>(sector + 80, kGptEntries);
    Put<std::uint32_t>(sector + 84, kGptEntrySize);
    Put<std::uint32_t>(sector + 88, entriesCrc);
    // The CRC field must be zero while the CRC of the 92 header bytes is computed, so it is
    // cleared first and filled after.
    Put<std::uint32_t>(sector + 16, 0);
    Put<std::uint32_t>(sector + 16, static_cast<std::uint32_t>(crc32(0, sector, 92)));
}
} // namespace

std::uint64_t DiskImageSize(std::uint64_t partitionBytes, bool gpt)
{
    // A GPT disk keeps kPartitionOffset bytes after the partition for the backup array and header,
    // which need 33 sectors. At 1 MiB, a 100 MiB partition gives a 101 MiB disk with MBR and 102
    // MiB with GPT.
    return kPartitionOffset + partitionBytes + (gpt ? kPartitionOffset : 0);
}

bool WriteMbr(int fd, std::uint64_t partitionBytes, std::string* error)
{
    std::uint8_t sector[kSector] = {};
    std::random_device random;
    Put<std::uint32_t>(sector + kMbrDiskSignature, random());
    // With a 1 MiB offset the partition starts at sector 2048. Its sector count rounds the byte
    // size down to whole sectors.
    PutMbrEntry(sector, kMbrTypeNtfs, kPartitionOffset / kSector, partitionBytes / kSector);
    return WriteAt(fd, sector, sizeof sector, 0, error);
}

bool WriteGpt(int fd, std::uint64_t diskBytes, std::uint64_t partitionBytes, std::string* error)
{
    const std::uint64_t sectors = diskBytes / kSector;
    const std::uint64_t firstSector = kPartitionOffset / kSector;
    std::uint8_t mbr[kSector] = {};
    PutMbrEntry(mbr, kMbrTypeProtective, 1, sectors - 1);
    // The start CHS becomes 0/0/2, which names LBA 1 where the GPT header lies. The end CHS keeps
    // the out-of-range value.
    mbr[kMbrTable + 2] = 0x02; // CHS 0/0/2: sector 1
    mbr[kMbrTable + 1] = 0x00;
    mbr[kMbrTable + 3] = 0x00;

    std::vector<std::uint8_t> entries(kGptEntries * kGptEntrySize, 0);
    std::memcpy(entries.data(), kBasicDataType, 16);
    RandomGuid(entries.data() + 16);
    Put<std::uint64_t>(entries.data() + 32, firstSector);
    // The last LBA is inclusive: a first sector of 2048 and 204800 sectors end at 206847.
    Put<std::uint64_t>(entries.data() + 40, firstSector + partitionBytes / kSector - 1);
    const char16_t name[] = u"Basic data partition";
    // The name is stored as UTF-16 without its terminator. The rest of its 72-byte field is
    // already zero.
    std::memcpy(entries.data() + 56, name, sizeof name - sizeof(char16_t));
    // The CRC covers all 16384 bytes, unused entries included. It must be known before the
    // headers, which store it.
    const auto entriesCrc =
        static_cast<std::uint32_t>(crc32(0, entries.data(), static_cast<uInt>(entries.size())));

    std::uint8_t diskGuid[16];
    RandomGuid(diskGuid);
    const std::uint64_t lastLba = sectors - 1;
    // The backup array fills the 32 sectors below the backup header at the last LBA. For 208896
    // sectors: header at 208895, array at 208863, last usable sector 208862.
    const std::uint64_t backupEntriesLba = lastLba - kGptArraySectors;
    const std::uint64_t lastUsable = backupEntriesLba - 1;
    std::uint8_t primary[kSector] = {};
    std::uint8_t backup[kSector] = {};
    // Each header names itself and the other: the primary at 1 with its array at 2, the backup at
    // the last LBA with its array below it. Both share the disk GUID and the entries CRC.
    PutGptHeader(primary, 1, lastLba, 2, lastUsable, diskGuid, entriesCrc);
    PutGptHeader(backup, lastLba, 1, backupEntriesLba, lastUsable, diskGuid, entriesCrc);
    // The writes stop at the first failure, whose message stays in *error.
    return WriteAt(fd, mbr, kSector, 0, error) && WriteAt(fd, primary, kSector, kSector, error) &&
           WriteAt(fd, entries.data(), entries.size(), 2 * kSector, error) &&
           WriteAt(fd, entries.data(), entries.size(), backupEntriesLba * kSector, error) &&
           WriteAt(fd, backup, kSector, lastLba * kSector, error);
}

// Copies only the data regions of sourceFd into targetFd, each moved `offset` bytes further in, so
// the holes are neither read nor written.
bool CopySparse(int sourceFd, int targetFd, std::uint64_t offset, std::string* error)
{
    std::vector<char> buffer(1024 * 1024);
    off_t position = 0;
    while (true)
    {
        const off_t dataStart = ::lseek(sourceFd, position, SEEK_DATA);
        // SEEK_DATA fails with ENXIO when no data lies at or after `position`, which ends the copy
        // successfully.
        if (dataStart < 0 && errno == ENXIO)
            return true; // no data after position
        if (dataStart < 0)
        {
            *error = std::string("cannot read the file system: ") + std::strerror(errno);
            return false;
        }
        // SEEK_HOLE finds the next hole at or after dataStart, and the end of the file counts as
        // one, so the last region ends there.
        const off_t dataEnd = ::lseek(sourceFd, dataStart, SEEK_HOLE);
        for (off_t at = dataStart; at < dataEnd;)
        {
            // Each read is capped at the 1 MiB buffer, so a longer region is copied in chunks.
            const auto chunk =
                static_cast<std::size_t>(std::min<off_t>(dataEnd - at, static_cast<off_t>(buffer.size())));
            const ssize_t got = ::pread(sourceFd, buffer.data(), chunk, at);
            if (got <= 0)
            {
                *error = std::string("cannot read the file system: ") + std::strerror(errno);
                return false;
            }
            if (!WriteAt(targetFd, buffer.data(), static_cast<std::size_t>(got),
                         offset + static_cast<std::uint64_t>(at), error))
                return false;
            at += got;
        }
        // The next search starts at the hole, from which SEEK_DATA moves on to the following
        // region.
        position = dataEnd;
    }
}
} // namespace orva::mkimage

// SPDX-License-Identifier: GPL-3.0-or-later
// Watching an NTFS volume that is not mounted by polling the few MFT records every
// writer changes (VolumeChanges.h says which and why).
//
// The records are read raw from the volume's descriptor: the boot sector gives where the
// MFT starts and how large a record is, and the records watched lie in the MFT's first
// extent (records 0 to 15 always do; $UsnJrnl's record is taken only where the bytes
// read there are that record, by its "FILE" magic and record number).
#include "platform/VolumeChanges.h"

#include "DeviceAccess.h"
#include "VolumeTable.h"

#include "ntfs/NtfsVolume.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace orva::platform
{
namespace
{
using std::chrono::milliseconds;

constexpr std::uint64_t kMftRecord = 0;     // $MFT
constexpr std::uint64_t kLogFileRecord = 2; // $LogFile
constexpr std::uint64_t kVolumeRecord = 3;  // $Volume

struct MftPlace
{
    std::uint64_t start = 0; // byte offset of record 0 in the descriptor
    std::uint32_t recordSize = 0;
};

template <typename T>
T Read(const unsigned char* bytes, std::size_t at)
{
    T value;
    std::memcpy(&value, bytes + at, sizeof value);
    return value;
}

// Where the MFT lies, from the boot sector at `offset`; nothing for a boot sector that is
// not NTFS's or gives sizes out of range.
std::optional<MftPlace> ReadMftPlace(int fd, std::uint64_t offset)
{
    unsigned char boot[512];
    if (::pread(fd, boot, sizeof boot, static_cast<off_t>(offset)) != static_cast<ssize_t>(sizeof boot) ||
        std::memcmp(boot + 3, "NTFS    ", 8) != 0)
        return std::nullopt;
    const auto sectorSize = Read<std::uint16_t>(boot, 0x0B);
    const auto sectorsPerCluster = boot[0x0D];
    // Above 0x80 the field is a negative power of two (clusters over 64 KiB).
    const std::uint64_t clusterSize = sectorsPerCluster <= 0x80
                                          ? std::uint64_t{sectorSize} * sectorsPerCluster
                                          : std::uint64_t{sectorSize} << (256 - sectorsPerCluster);
    const auto clustersPerRecord = Read<std::int8_t>(boot, 0x40);
    const std::uint64_t recordSize =
        clustersPerRecord > 0 ? clusterSize * static_cast<std::uint64_t>(clustersPerRecord)
                              : std::uint64_t{1} << std::min(-clustersPerRecord, 31);
    const auto mftCluster = Read<std::uint64_t>(boot, 0x30);
    if (sectorSize < 256 || clusterSize == 0 || recordSize < 256 || recordSize > 65536 ||
        mftCluster > (std::uint64_t{1} << 48))
        return std::nullopt;
    return MftPlace{offset + mftCluster * clusterSize, static_cast<std::uint32_t>(recordSize)};
}

class NtfsStructureWatch final : public VolumeWatch
{
public:
    NtfsStructureWatch(int fd, MftPlace place, std::string name) : m_fd(fd), m_place(place), m_name(std::move(name))
    {
    }
    ~NtfsStructureWatch() override { ::close(m_fd); }

    // Adds the record `number` to those watched if the bytes at its place are that record.
    void AddRecordIfThere(std::uint64_t number)
    {
        std::vector<unsigned char> bytes(m_place.recordSize);
        if (ReadRecord(number, bytes) && std::memcmp(bytes.data(), "FILE", 4) == 0 &&
            Read<std::uint32_t>(bytes.data(), 0x2C) == static_cast<std::uint32_t>(number))
            m_records.push_back(number);
    }
    void TakeFirstStamp() { m_stamp = Stamp(); }

    std::string Description() const override
    {
        return "MFT records of " + m_name + " read every 2 s (" +
               (m_records.size() > 3 ? "with" : "without") + " the change journal's)";
    }
    milliseconds PollInterval() const override { return milliseconds(2000); }
    bool Check() override
    {
        std::string stamp = Stamp();
        const bool changed = stamp != m_stamp;
        m_stamp = std::move(stamp);
        return changed;
    }

private:
    int m_fd;
    MftPlace m_place;
    std::string m_name;
    std::vector<std::uint64_t> m_records{kMftRecord, kLogFileRecord, kVolumeRecord};
    std::string m_stamp;

    bool ReadRecord(std::uint64_t number, std::vector<unsigned char>& bytes) const
    {
        const auto at = static_cast<off_t>(m_place.start + number * m_place.recordSize);
        return ::pread(m_fd, bytes.data(), bytes.size(), at) == static_cast<ssize_t>(bytes.size());
    }

    // The watched records' bytes one after another; a record that cannot be read adds
    // a mark of its own, so a volume going away shows as a change too.
    std::string Stamp() const
    {
        std::string stamp;
        std::vector<unsigned char> bytes(m_place.recordSize);
        for (const std::uint64_t number : m_records)
            if (ReadRecord(number, bytes))
                stamp.append(bytes.begin(), bytes.end());
            else
                stamp += "unreadable";
        return stamp;
    }
};
} // namespace

std::unique_ptr<VolumeWatch> WatchNtfsStructures(std::u16string_view volumeName)
{
    const std::optional<volume::VolumeEntry> volume = volume::FindVolumeByName(volumeName);
    if (!volume || volume->provided)
        return nullptr;
    DWORD error = 0;
    const int fd = volume::OpenVolumeSource(*volume, &error);
    if (fd < 0)
        return nullptr;
    const std::optional<MftPlace> place = ReadMftPlace(fd, volume->offset);
    if (!place)
    {
        ::close(fd);
        return nullptr;
    }
    auto watch = std::make_unique<NtfsStructureWatch>(fd, *place, volume->description.source);
    // The journal's record, found once through the NTFS reader on a descriptor of its own.
    if (auto reader = volume::OpenNtfsVolume(*volume, &error))
        if (const std::int64_t journal = reader->JournalRecordNumber(); journal >= 0)
            watch->AddRecordIfThere(static_cast<std::uint64_t>(journal));
    watch->TakeFirstStamp();
    return watch;
}
} // namespace orva::platform

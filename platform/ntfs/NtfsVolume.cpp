// SPDX-License-Identifier: GPL-3.0-or-later
// NtfsVolume: one NTFS file system opened read-only through libntfs-3g.
//
// Enumeration (FSCTL_ENUM_USN_DATA) is the hot path, and costs little more than copying
// the MFT out of the page cache: it never opens an inode per record. MFT records are read in
// batches of kBatchRecords, each read straight from the $MFT's runs located at mount
// (MftRuns.h; an image truncated after it was opened gives unreadable records), or where
// a run was not located with ntfs_mft_records_read (both apply the fixups alike); the
// last batch is kept so that consecutive calls continue where the previous one stopped,
// and each record is parsed in place by ParseMftRecord, which checks every offset. Only a
// base record with a name in an extension record (its $ATTRIBUTE_LIST places a
// $FILE_NAME elsewhere: a file with many hard links, say) is opened as an inode, to
// follow its attribute list.
//
// One call: records are examined from the record number of StartFileReferenceNumber
// upwards; each in-use named base record whose USN lies in [LowUsn, HighUsn] becomes
// USN_RECORD_V2s after the 8-byte header, until the next record's would not fit. The
// header holds the record number to continue from.
//
// Names: a file with several hard links gives one USN_RECORD_V2 per name that is not
// DOS-only, all with the file's FRN, each with the parent its $FILE_NAME names; a DOS
// 8.3 name is given only for a record that has no other. A record's names go out
// together in one call, never split over two, so a continuation by record number loses
// none; only a file with more names than one whole buffer holds (NTFS allows 1,024)
// gives what fits. A folder has one name (NTFS has no folder hard links): its first.
//
// Damage: a record that cannot be read, does not hold together, or is an in-use base
// record whose names its attribute list places where they cannot be read is skipped
// and remembered by its number;
// DamagedRecords counts them, each once however often it is enumerated. Example, on a fresh volume, from FRN 0 with
// a 160-byte buffer: $MFT (record 0, 72 bytes) and $MFTMirr (record 1, 80 bytes) fill
// it after the header, which says 2; the next call starts at $LogFile (record 2). The
// call after the last record fails with ERROR_HANDLE_EOF; a buffer too small for the
// first record that qualifies fails with ERROR_INSUFFICIENT_BUFFER.
#include "ntfs/NtfsVolume.h"

#include "ntfs/MftRuns.h"
#include "ntfs/MftRecord.h"
#include "ntfs/Ntfs3g.h"
#include "platform/LastError.h"
#include "ntfs/ReadOnlyDevice.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <mutex>
#include <new>
#include <set>
#include <sys/ioctl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace orva::ntfs
{
namespace
{
constexpr std::uint64_t kBatchRecords = 256;
constexpr std::uint64_t kRecordNumberMask = 0x0000FFFFFFFFFFFFull;
constexpr std::size_t kBootSectorSize = 512;
constexpr std::size_t kBootOemId = 3;
constexpr std::size_t kBootSerialNumber = 0x48;
constexpr WORD kFileNameOffset = offsetof(USN_RECORD_V2, FileName);
constexpr USN kMaxUsn = 0x7FFFFFFFFFFF0000;
// $Max holds MaximumSize, AllocationDelta, UsnJournalID and LowestValidUsn.
constexpr std::size_t kJournalMaxSize = 32;
// Folders whose file reference numbers GetAttributes keeps (about 100 bytes each).
constexpr std::size_t kKeptFolders = 1 << 16;

// With the size-and-time extension each record ends with its ORVA_ENUM_ATTRIBUTES.
constexpr DWORD RecordLengthFor(std::size_t nameUnits, bool withAttributes)
{
    return static_cast<DWORD>(((kFileNameOffset + nameUnits * 2 + 7) & ~std::size_t{7}) +
                              (withAttributes ? sizeof(ORVA_ENUM_ATTRIBUTES) : 0));
}

// A name chosen for one record, with the parent its $FILE_NAME names.
struct ChosenName
{
    std::uint64_t parentFrn = 0;
    const std::uint8_t* units = nullptr; // UTF-16LE, unaligned
    std::size_t length = 0;
};

std::size_t RecordsLength(const std::vector<ChosenName>& names, bool withAttributes)
{
    std::size_t length = 0;
    for (const ChosenName& name : names)
        length += RecordLengthFor(name.length, withAttributes);
    return length;
}

std::uint64_t DeviceSize(int fd, const struct stat& status)
{
    if (S_ISREG(status.st_mode))
        return static_cast<std::uint64_t>(status.st_size);
    std::uint64_t size = 0;
    if (S_ISBLK(status.st_mode) && ::ioctl(fd, BLKGETSIZE64, &size) == 0)
        return size;
    return 0;
}

bool ReadFully(int fd, void* buffer, std::size_t size, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < size)
    {
        const ssize_t got =
            ::pread(fd, static_cast<char*>(buffer) + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// The header is stored field by field: one assembled on the stack and copied would be
// read back while its stores are still under way, which stalls.
void WriteRecord(std::uint8_t* at, std::uint64_t frn, const MftRecordInfo& info, const ChosenName& name,
                 const ORVA_ENUM_ATTRIBUTES* attributes)
{
    auto put = [at](std::size_t offset, auto value) { std::memcpy(at + offset, &value, sizeof value); };
    const DWORD recordLength = RecordLengthFor(name.length, attributes != nullptr);
    put(offsetof(USN_RECORD_V2, RecordLength), recordLength);
    put(offsetof(USN_RECORD_V2, MajorVersion), WORD{2});
    put(offsetof(USN_RECORD_V2, MinorVersion), WORD{0});
    put(offsetof(USN_RECORD_V2, FileReferenceNumber), DWORDLONG{frn});
    put(offsetof(USN_RECORD_V2, ParentFileReferenceNumber), DWORDLONG{name.parentFrn});
    put(offsetof(USN_RECORD_V2, Usn), USN{info.usn});
    put(offsetof(USN_RECORD_V2, TimeStamp), std::uint64_t{0});
    put(offsetof(USN_RECORD_V2, Reason), DWORD{0});
    put(offsetof(USN_RECORD_V2, SourceInfo), DWORD{0});
    put(offsetof(USN_RECORD_V2, SecurityId), DWORD{info.securityId});
    put(offsetof(USN_RECORD_V2, FileAttributes),
        DWORD{info.fileAttributes | (info.directory ? FILE_ATTRIBUTE_DIRECTORY : 0)});
    put(offsetof(USN_RECORD_V2, FileNameLength), static_cast<WORD>(name.length * 2));
    put(offsetof(USN_RECORD_V2, FileNameOffset), kFileNameOffset);
    static_assert(offsetof(USN_RECORD_V2, FileNameOffset) + sizeof(WORD) == kFileNameOffset,
                  "every header byte is written");
    std::memcpy(at + kFileNameOffset, name.units, name.length * 2);
    const std::size_t used = kFileNameOffset + name.length * 2;
    std::memset(at + used, 0, recordLength - used);
    if (attributes != nullptr)
        std::memcpy(at + OrvaEnumAttributesOffset(kFileNameOffset, static_cast<DWORD>(name.length * 2)), attributes,
                    sizeof *attributes);
}

// Windows reports a file with no attribute bits as FILE_ATTRIBUTE_NORMAL.
DWORD AttributesOf(ntfs_inode* inode)
{
    constexpr DWORD kIndexPresent = 0x10000000; // libntfs-3g's marker of an $I30 index
    DWORD attributes = static_cast<DWORD>(inode->flags) & ~kIndexPresent;
    if (inode->mrec->flags & MFT_RECORD_IS_DIRECTORY)
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

FILETIME FileTimeOf(sle64 ntfsTime)
{
    // NTFS keeps times as FILETIME does: 100 ns units since 1601-01-01 UTC.
    const auto value = static_cast<std::uint64_t>(ntfsTime);
    return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}
} // namespace

struct NtfsVolume::Impl
{
    ~Impl()
    {
        if (volume != nullptr)
            ntfs_umount(volume, /*force=*/ntfs_bool(0));
        if (range.fd >= 0)
            ::close(range.fd);
    }

    bool Mount(DWORD* error);
    const std::uint8_t* LoadRecord(std::uint64_t recordNumber);
    bool NamesFromAttributeList(std::uint64_t recordNumber, bool firstOnly, std::vector<std::u16string>* names,
                                std::vector<std::uint64_t>* parents);
    bool ChooseNames(std::uint64_t recordNumber, const std::uint8_t* record, const MftRecordInfo& info,
                     std::vector<ChosenName>* names);
    void NoteRecord(std::uint64_t recordNumber, bool damaged);
    ORVA_ENUM_ATTRIBUTES SizeAndTime(std::uint64_t recordNumber, const MftRecordInfo& info);
    ntfs_inode* OpenPath(const std::string& insidePath);
    ntfs_inode* OpenFolder(const std::string& folder);

    ReadOnlyDeviceRange range;
    ntfs_volume* volume = nullptr;
    // Where the $MFT lies on the device (set at mount; null when nothing of it could be
    // located).
    std::unique_ptr<MftRuns> mftRuns;
    DWORD serialNumber = 0;
    std::u16string label;
    std::uint64_t rootFrn = 0;
    std::uint64_t recordCount = 0;
    std::size_t recordSize = 0;

    // libntfs-3g keeps state per volume (inode and attribute caches) that is not safe
    // to share between threads: every call takes this lock.
    std::mutex lock;
    // The last batch of records read. Guarded by lock.
    std::vector<std::uint8_t> batch;
    std::uint64_t batchFirst = 0;
    std::uint64_t batchCount = 0;
    // Numbers of the records the enumeration skipped as damaged. Guarded by lock.
    std::set<std::uint64_t> damaged;
    // Scratch of ChooseNames, kept for its capacity. Guarded by lock.
    std::vector<FileNameValue> recordNames;
    std::vector<std::u16string> listNames;
    std::vector<std::uint64_t> listParents;
    // Folders GetAttributes has found, by the path it was asked ("/a/b"), with their
    // file reference numbers: a result list asks for one entry after another, mostly in
    // the same few folders, and walking each path from the root costs an index look-up
    // and an MFT record read per level. The volume is opened read-only (the volume layer
    // opens a changed image anew), so a folder keeps its number; one whose record no
    // longer carries that sequence number fails to open and is looked up again. At most
    // kKeptFolders, forgotten all at once beyond. Guarded by lock.
    std::unordered_map<std::string, MFT_REF> folders;
};

bool NtfsVolume::Impl::Mount(DWORD* error)
{
    std::uint8_t boot[kBootSectorSize];
    if (!ReadFully(range.fd, boot, sizeof boot, range.offset) ||
        std::memcmp(boot + kBootOemId, "NTFS    ", 8) != 0)
    {
        *error = ERROR_UNRECOGNIZED_VOLUME;
        return false;
    }
    std::uint64_t serial64 = 0;
    std::memcpy(&serial64, boot + kBootSerialNumber, sizeof serial64);
    serialNumber = static_cast<DWORD>(serial64);

    ntfs_device* device = NewReadOnlyDevice("orva-volume", &range);
    if (device == nullptr)
    {
        *error = ErrorFromErrno(errno);
        return false;
    }
    volume = ntfs_device_mount(device, NTFS_MNT_RDONLY | NTFS_MNT_FORENSIC);
    if (volume == nullptr)
    {
        const int mountErrno = errno;
        ntfs_device_free(device);
        *error = mountErrno == EACCES ? ERROR_ACCESS_DENIED : ERROR_UNRECOGNIZED_VOLUME;
        return false;
    }
    recordSize = volume->mft_record_size;
    recordCount =
        static_cast<std::uint64_t>(volume->mft_na->initialized_size) >> volume->mft_record_size_bits;
    try
    {
        mftRuns = std::make_unique<MftRuns>(volume, range);
        if (!mftRuns->Located())
            mftRuns.reset();
    }
    catch (const std::bad_alloc&)
    {
        mftRuns.reset();
    }

    s64 labelBytes = 0;
    if (void* raw = ntfs_attr_readall(volume->vol_ni, AT_VOLUME_NAME, AT_UNNAMED, 0, &labelBytes))
    {
        label.resize(static_cast<std::size_t>(labelBytes) / 2);
        std::memcpy(label.data(), raw, label.size() * 2);
        std::free(raw);
    }
    ntfs_inode* root = ntfs_inode_open(volume, FILE_root);
    if (root == nullptr)
    {
        *error = ERROR_FILE_CORRUPT;
        return false;
    }
    rootFrn = (static_cast<std::uint64_t>(root->mrec->sequence_number) << 48) | FILE_root;
    ntfs_inode_close(root);
    return true;
}

// The record, fixups applied, or a record that parses as Damaged when it cannot be read.
const std::uint8_t* NtfsVolume::Impl::LoadRecord(std::uint64_t recordNumber)
{
    if (recordNumber < batchFirst || recordNumber >= batchFirst + batchCount)
    {
        const std::uint64_t count = std::min(kBatchRecords, recordCount - recordNumber);
        batch.resize(kBatchRecords * recordSize);
        auto* records = reinterpret_cast<MFT_RECORD*>(batch.data());
        const bool copied = mftRuns != nullptr && mftRuns->ReadRecords(recordNumber, count, batch.data());
        if (!copied && ntfs_mft_records_read(volume, recordNumber, static_cast<s64>(count), records) != 0)
        {
            // One unreadable stretch must not hide the rest of the batch: read singly,
            // and leave what cannot be read zeroed (no "FILE" magic).
            for (std::uint64_t i = 0; i < count; ++i)
            {
                std::uint8_t* one = batch.data() + i * recordSize;
                if (ntfs_mft_records_read(volume, recordNumber + i, 1, reinterpret_cast<MFT_RECORD*>(one)) !=
                    0)
                    std::memset(one, 0, recordSize);
            }
        }
        batchFirst = recordNumber;
        batchCount = count;
    }
    return batch.data() + (recordNumber - batchFirst) * recordSize;
}

// The names among all $FILE_NAME attributes of a record, its extension records
// included: every one that is not DOS-only (only the first with `firstOnly`), or the
// first DOS name where there is no other.
bool NtfsVolume::Impl::NamesFromAttributeList(std::uint64_t recordNumber, bool firstOnly,
                                              std::vector<std::u16string>* names,
                                              std::vector<std::uint64_t>* parents)
{
    names->clear();
    parents->clear();
    ntfs_inode* inode = ntfs_inode_open(volume, recordNumber);
    if (inode == nullptr)
        return false;
    ntfs_attr_search_ctx* search = ntfs_attr_get_search_ctx(inode, nullptr);
    bool onlyDos = false;
    while (search != nullptr && !(firstOnly && !names->empty() && !onlyDos) &&
           ntfs_attr_lookup(AT_FILE_NAME, AT_UNNAMED, 0, CASE_SENSITIVE, 0, nullptr, 0, search) == 0)
    {
        const ATTR_RECORD* attr = search->attr;
        const std::size_t attrLength = attr->length;
        const std::size_t valueOffset = attr->value_offset;
        const std::size_t valueLength = attr->value_length;
        if (attr->non_resident || valueOffset > attrLength || valueLength > attrLength - valueOffset)
            continue;
        FileNameValue fileName;
        if (!ParseFileNameValue(reinterpret_cast<const std::uint8_t*>(attr) + valueOffset, valueLength,
                                &fileName) ||
            fileName.nameLength == 0)
            continue;
        const bool dos = fileName.nameSpace == kDosNameSpace;
        if (dos && !names->empty())
            continue;
        if (!dos && onlyDos)
        {
            names->clear();
            parents->clear();
        }
        onlyDos = dos;
        names->emplace_back(fileName.nameLength, u'\0');
        std::memcpy(names->back().data(), fileName.name, fileName.nameLength * 2);
        parents->push_back(fileName.parentFrn);
    }
    if (search != nullptr)
        ntfs_attr_put_search_ctx(search);
    ntfs_inode_close(inode);
    return !names->empty();
}

// The names a base record goes out under (see the top of this file). False when it has
// none that can be read.
bool NtfsVolume::Impl::ChooseNames(std::uint64_t recordNumber, const std::uint8_t* record,
                                   const MftRecordInfo& info, std::vector<ChosenName>* names)
{
    names->clear();
    const bool firstOnly = info.directory;
    if (info.namesElsewhere || (info.hasAttributeList && (!info.hasName || info.nameIsDosOnly)))
    {
        if (NamesFromAttributeList(recordNumber, firstOnly, &listNames, &listParents))
        {
            for (std::size_t i = 0; i < listNames.size(); ++i)
                names->push_back({listParents[i], reinterpret_cast<const std::uint8_t*>(listNames[i].data()),
                                  listNames[i].size()});
            return true;
        }
        if (!info.hasName)
            return false;
    }
    if (!info.hasName)
        return false;
    if (info.longNameCount <= 1 || firstOnly)
    {
        names->push_back({info.parentFrn, record + info.nameOffset, info.nameLength});
        return true;
    }
    recordNames.clear();
    ListLongNames(record, recordSize, &recordNames);
    for (const FileNameValue& name : recordNames)
        names->push_back({name.parentFrn, name.name, name.nameLength});
    return !names->empty();
}

// What GetAttributes reports, from the record: a folder's size is 0. A file whose record
// holds no first extent of an unnamed $DATA (it lies in an extension record, or the
// file is one of the system's own) is asked through its inode, as GetAttributes asks.
ORVA_ENUM_ATTRIBUTES NtfsVolume::Impl::SizeAndTime(std::uint64_t recordNumber, const MftRecordInfo& info)
{
    ORVA_ENUM_ATTRIBUTES attributes{};
    attributes.LastWriteTime = FILETIME{static_cast<DWORD>(info.lastWriteTime),
                                        static_cast<DWORD>(info.lastWriteTime >> 32)};
    if (info.directory)
        return attributes;
    if (info.hasDataSize)
    {
        attributes.DataSize = static_cast<LONGLONG>(info.dataSize);
        return attributes;
    }
    if (ntfs_inode* inode = ntfs_inode_open(volume, static_cast<MFT_REF>(recordNumber)))
    {
        if (ntfs_attr* unnamedData = ntfs_attr_open(inode, AT_DATA, AT_UNNAMED, 0))
        {
            attributes.DataSize = static_cast<LONGLONG>(unnamedData->data_size);
            ntfs_attr_close(unnamedData);
        }
        ntfs_inode_close(inode);
    }
    return attributes;
}

void NtfsVolume::Impl::NoteRecord(std::uint64_t recordNumber, bool isDamaged)
{
    if (isDamaged)
        damaged.insert(recordNumber);
    else if (!damaged.empty())
        damaged.erase(recordNumber);
}

NtfsVolume::NtfsVolume(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

NtfsVolume::~NtfsVolume() = default;

std::unique_ptr<NtfsVolume> NtfsVolume::Open(const std::string& path, std::uint64_t offset,
                                             std::uint64_t length, DWORD* error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        *error = ErrorFromErrno(errno);
        return nullptr;
    }
    return Open(fd, offset, length, error);
}

std::unique_ptr<NtfsVolume> NtfsVolume::Open(int fd, std::uint64_t offset, std::uint64_t length, DWORD* error)
{
    auto impl = std::make_unique<Impl>();
    impl->range.fd = fd;
    struct stat status = {};
    if (::fstat(impl->range.fd, &status) != 0)
    {
        *error = ErrorFromErrno(errno);
        return nullptr;
    }
    const std::uint64_t size = DeviceSize(impl->range.fd, status);
    if (offset >= size)
    {
        *error = ERROR_UNRECOGNIZED_VOLUME;
        return nullptr;
    }
    impl->range.offset = offset;
    impl->range.length = length == 0 ? size - offset : std::min(length, size - offset);
    if (!impl->Mount(error))
        return nullptr;
    return std::unique_ptr<NtfsVolume>(new NtfsVolume(std::move(impl)));
}

DWORD NtfsVolume::SerialNumber() const
{
    return m_impl->serialNumber;
}

std::u16string NtfsVolume::Label() const
{
    return m_impl->label;
}

std::uint64_t NtfsVolume::SizeBytes() const
{
    // What Windows reports as a volume's total size: its clusters.
    return static_cast<std::uint64_t>(m_impl->volume->nr_clusters) << m_impl->volume->cluster_size_bits;
}

std::uint64_t NtfsVolume::RootFileReferenceNumber() const
{
    return m_impl->rootFrn;
}

BOOL NtfsVolume::EnumUsnData(const MFT_ENUM_DATA_V0& request, void* output, DWORD outputSize,
                             DWORD* bytesReturned, DWORD extensions)
{
    const bool withAttributes = (extensions & ORVA_ENUM_SIZE_AND_TIME) != 0;
    *bytesReturned = 0;
    if (output == nullptr || outputSize < sizeof(DWORDLONG))
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::lock_guard guard(m_impl->lock);
    auto* out = static_cast<std::uint8_t*>(output);
    std::size_t written = sizeof(DWORDLONG);
    std::uint64_t recordNumber = request.StartFileReferenceNumber & kRecordNumberMask;
    std::vector<ChosenName> names;
    for (; recordNumber < m_impl->recordCount; ++recordNumber)
    {
        const std::uint8_t* record = m_impl->LoadRecord(recordNumber);
        MftRecordInfo info;
        const MftRecordKind kind = ParseMftRecord(record, m_impl->recordSize, &info);
        if (kind != MftRecordKind::Base)
        {
            m_impl->NoteRecord(recordNumber, kind == MftRecordKind::Damaged);
            continue;
        }
        if (info.usn < request.LowUsn || info.usn > request.HighUsn)
            continue;
        // A base record without any $FILE_NAME is no damage: the reserved records 12 to 15
        // are so. One whose names its attribute list places elsewhere, unreadable, is.
        const bool named = m_impl->ChooseNames(recordNumber, record, info, &names);
        m_impl->NoteRecord(recordNumber, !named && info.hasAttributeList);
        if (!named)
            continue;
        if (RecordsLength(names, withAttributes) > outputSize - written)
        {
            if (written != sizeof(DWORDLONG))
                break;
            // More names than a whole buffer holds: those that fit.
            while (!names.empty() && RecordsLength(names, withAttributes) > outputSize - written)
                names.pop_back();
            if (names.empty())
            {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return FALSE;
            }
        }
        const std::uint64_t frn = (static_cast<std::uint64_t>(info.sequence) << 48) | recordNumber;
        ORVA_ENUM_ATTRIBUTES attributes{};
        if (withAttributes)
            attributes = m_impl->SizeAndTime(recordNumber, info);
        for (const ChosenName& name : names)
        {
            WriteRecord(out + written, frn, info, name, withAttributes ? &attributes : nullptr);
            written += RecordLengthFor(name.length, withAttributes);
        }
    }
    if (written == sizeof(DWORDLONG))
    {
        SetLastError(ERROR_HANDLE_EOF);
        return FALSE;
    }
    const DWORDLONG next = recordNumber;
    std::memcpy(out, &next, sizeof next);
    *bytesReturned = static_cast<DWORD>(written);
    return TRUE;
}

BOOL NtfsVolume::QueryOnDiskJournal(USN_JOURNAL_DATA_V0* journal)
{
    std::lock_guard guard(m_impl->lock);
    ntfs_inode* inode = ntfs_pathname_to_inode(m_impl->volume, nullptr, "$Extend/$UsnJrnl");
    if (inode == nullptr)
        return FALSE;
    static ntfschar maxName[] = {u'$', u'M', u'a', u'x'};
    static ntfschar jName[] = {u'$', u'J'};
    ntfs_attr* max = ntfs_attr_open(inode, AT_DATA, maxName, 4);
    ntfs_attr* j = ntfs_attr_open(inode, AT_DATA, jName, 2);
    std::uint64_t fields[kJournalMaxSize / 8] = {};
    const bool ok = max != nullptr && j != nullptr &&
                    ntfs_attr_pread(max, 0, kJournalMaxSize, fields) == static_cast<s64>(kJournalMaxSize);
    if (ok)
    {
        *journal = USN_JOURNAL_DATA_V0{};
        journal->MaximumSize = fields[0];
        journal->AllocationDelta = fields[1];
        journal->UsnJournalID = fields[2];
        journal->LowestValidUsn = static_cast<USN>(fields[3]);
        journal->FirstUsn = journal->LowestValidUsn;
        journal->NextUsn = j->data_size;
        journal->MaxUsn = kMaxUsn;
    }
    if (max != nullptr)
        ntfs_attr_close(max);
    if (j != nullptr)
        ntfs_attr_close(j);
    ntfs_inode_close(inode);
    return ok ? TRUE : FALSE;
}

std::int64_t NtfsVolume::JournalRecordNumber()
{
    std::lock_guard guard(m_impl->lock);
    ntfs_inode* inode = ntfs_pathname_to_inode(m_impl->volume, nullptr, "$Extend/$UsnJrnl");
    if (inode == nullptr)
        return -1;
    const auto record = static_cast<std::int64_t>(inode->mft_no);
    ntfs_inode_close(inode);
    return record;
}

std::uint64_t NtfsVolume::DamagedRecords() const
{
    std::lock_guard guard(m_impl->lock);
    return m_impl->damaged.size();
}

USN NtfsVolume::HighestUsn()
{
    std::lock_guard guard(m_impl->lock);
    USN highest = 0;
    for (std::uint64_t recordNumber = 0; recordNumber < m_impl->recordCount; ++recordNumber)
    {
        MftRecordInfo info;
        if (ParseMftRecord(m_impl->LoadRecord(recordNumber), m_impl->recordSize, &info) ==
            MftRecordKind::Base)
            highest = std::max(highest, info.usn);
    }
    return highest;
}

// The folder at `folder`, from the folders found before when it is one of them; null
// when it is not there or is no folder.
ntfs_inode* NtfsVolume::Impl::OpenFolder(const std::string& folder)
{
    const auto known = folders.find(folder);
    if (known != folders.end())
    {
        if (ntfs_inode* inode = ntfs_inode_open(volume, known->second))
            return inode;
        folders.erase(known);
    }
    ntfs_inode* inode = ntfs_pathname_to_inode(volume, nullptr, folder.c_str());
    if (inode == nullptr)
        return nullptr;
    if ((inode->mrec->flags & MFT_RECORD_IS_DIRECTORY) == 0)
    {
        ntfs_inode_close(inode);
        return nullptr;
    }
    if (folders.size() >= kKeptFolders)
        folders.clear();
    folders.emplace(folder, MK_MREF(inode->mft_no, le16_to_cpu(inode->mrec->sequence_number)));
    return inode;
}

// The entry at `insidePath`: looked up in its folder when that folder is found, else
// walked from the root, so that a miss fails as the walk fails (errno set).
ntfs_inode* NtfsVolume::Impl::OpenPath(const std::string& insidePath)
{
    const std::size_t slash = insidePath.rfind('/');
    const bool inFolder = slash != std::string::npos && slash != 0 && slash + 1 < insidePath.size();
    if (ntfs_inode* folder = inFolder ? OpenFolder(insidePath.substr(0, slash)) : nullptr)
    {
        ntfs_inode* inode = ntfs_pathname_to_inode(volume, folder, insidePath.c_str() + slash + 1);
        const int error = errno;
        ntfs_inode_close(folder);
        if (inode != nullptr)
            return inode;
        errno = error;
        return nullptr;
    }
    return ntfs_pathname_to_inode(volume, nullptr, insidePath.c_str());
}

BOOL NtfsVolume::GetAttributes(const std::string& insidePath, WIN32_FILE_ATTRIBUTE_DATA* data)
{
    std::lock_guard guard(m_impl->lock);
    ntfs_inode* inode = m_impl->OpenPath(insidePath);
    if (inode == nullptr)
    {
        SetLastError(errno == ENOENT || errno == 0 ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(errno));
        return FALSE;
    }
    *data = WIN32_FILE_ATTRIBUTE_DATA{};
    data->dwFileAttributes = AttributesOf(inode);
    data->ftCreationTime = FileTimeOf(inode->creation_time);
    data->ftLastAccessTime = FileTimeOf(inode->last_access_time);
    data->ftLastWriteTime = FileTimeOf(inode->last_data_change_time);
    if ((data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    {
        if (ntfs_attr* unnamedData = ntfs_attr_open(inode, AT_DATA, AT_UNNAMED, 0))
        {
            const auto size = static_cast<std::uint64_t>(unnamedData->data_size);
            data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
            data->nFileSizeLow = static_cast<DWORD>(size);
            ntfs_attr_close(unnamedData);
        }
    }
    ntfs_inode_close(inode);
    return TRUE;
}
} // namespace orva::ntfs

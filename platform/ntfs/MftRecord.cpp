// SPDX-License-Identifier: GPL-3.0-or-later
#include "ntfs/MftRecord.h"

#include <cstring>

namespace orva::ntfs
{
namespace
{
// FILE record header.
constexpr std::size_t kMagic = 0x00;
constexpr std::size_t kUsaOffset = 0x04;
constexpr std::size_t kUsaCount = 0x06;
constexpr std::size_t kSequence = 0x10;
constexpr std::size_t kAttrsOffset = 0x14;
constexpr std::size_t kFlags = 0x16;
constexpr std::size_t kBytesInUse = 0x18;
constexpr std::size_t kBaseRecord = 0x20;
constexpr std::size_t kHeaderSize = 0x30;
constexpr std::uint32_t kFileMagic = 0x454C4946; // "FILE"
constexpr std::uint16_t kInUse = 0x0001;
constexpr std::uint16_t kIsDirectory = 0x0002;
constexpr std::size_t kUsaSectorSize = 512; // fixups always step in 512-byte blocks

// Attribute record header (resident form).
constexpr std::size_t kAttrType = 0x00;
constexpr std::size_t kAttrLength = 0x04;
constexpr std::size_t kAttrNonResident = 0x08;
constexpr std::size_t kAttrValueLength = 0x10;
constexpr std::size_t kAttrValueOffset = 0x14;
constexpr std::size_t kResidentHeaderSize = 0x18;
constexpr std::size_t kAttrMinimumSize = 0x10; // the part common to every attribute record
constexpr std::uint32_t kEndMarker = 0xFFFFFFFF;
constexpr std::uint32_t kStandardInformation = 0x10;
constexpr std::uint32_t kAttributeList = 0x20;
constexpr std::uint32_t kFileName = 0x30;
constexpr std::uint32_t kData = 0x80;

// Attribute record header: the name's length, and in the non-resident form the first
// VCN of the extent and (in the extent starting at VCN 0) the data size.
constexpr std::size_t kAttrNameLength = 0x09;
constexpr std::size_t kAttrLowestVcn = 0x10;
constexpr std::size_t kAttrDataSize = 0x30;
constexpr std::size_t kNonResidentHeaderSize = 0x40;

// $STANDARD_INFORMATION value.
constexpr std::size_t kSiLastDataChange = 0x08;
constexpr std::size_t kSiAttributes = 0x20;
constexpr std::size_t kSiSizeV1 = 0x30;
constexpr std::size_t kSiSecurityId = 0x34;
constexpr std::size_t kSiUsn = 0x40;
constexpr std::size_t kSiSizeV3 = 0x48;

// $FILE_NAME value.
constexpr std::size_t kFnParent = 0x00;
constexpr std::size_t kFnNameLength = 0x40;
constexpr std::size_t kFnNamespace = 0x41;
constexpr std::size_t kFnName = 0x42;

template <typename T> T Read(const std::uint8_t* p)
{
    T value;
    std::memcpy(&value, p, sizeof value); // little-endian host, unaligned fields
    return value;
}

// The same test libntfs-3g makes before it applies the array: where it fails, the
// record was left as it lay on disk, with sector tails unrepaired.
bool UpdateSequenceArrayValid(const std::uint8_t* record, std::size_t size)
{
    // A record must span exactly one 512-byte block per fixup after the check value, and the array
    // must lie in the first block; for a 1024-byte record count must be 3, since (3 - 1) * 512 =
    // 1024.
    const std::size_t offset = Read<std::uint16_t>(record + kUsaOffset);
    const std::size_t count = Read<std::uint16_t>(record + kUsaCount);
    return (offset & 1) == 0 && offset >= 8 && count >= 2 && offset + count * 2 <= kUsaSectorSize &&
           (count - 1) * kUsaSectorSize == size;
}

// One resident attribute's value: [offset, offset + length) of the record, checked.
bool ResidentValue(const std::uint8_t* attr, std::size_t attrLength, std::size_t attrStart,
                   std::size_t* offset, std::size_t* length)
{
    // Offsets come back relative to the record through attrStart, and the value is kept inside the
    // attribute, which the caller has already bounded by bytesInUse.
    if (attrLength < kResidentHeaderSize || attr[kAttrNonResident] != 0)
        return false;
    const std::size_t valueLength = Read<std::uint32_t>(attr + kAttrValueLength);
    const std::size_t valueOffset = Read<std::uint16_t>(attr + kAttrValueOffset);
    if (valueOffset > attrLength || valueLength > attrLength - valueOffset)
        return false;
    *offset = attrStart + valueOffset;
    *length = valueLength;
    return true;
}

bool TakeStandardInformation(const std::uint8_t* value, std::size_t length, MftRecordInfo* info)
{
    // The short form carries attributes and times only; securityId and usn stay at their defaults
    // unless the value reaches the longer form.
    if (length < kSiSizeV1)
        return false;
    info->fileAttributes = Read<std::uint32_t>(value + kSiAttributes);
    info->lastWriteTime = Read<std::uint64_t>(value + kSiLastDataChange);
    if (length >= kSiSizeV3)
    {
        info->securityId = Read<std::uint32_t>(value + kSiSecurityId);
        info->usn = Read<std::int64_t>(value + kSiUsn);
    }
    return true;
}

// Attribute list entry: type, entry length, then the MFT reference at 0x10.
constexpr std::size_t kListEntryLength = 0x04;
constexpr std::size_t kListEntryMinimumSize = 0x1A;

// The $FILE_NAME entries of a resident attribute list, or -1 when the list cannot be read
// from the record (non-resident, or entries that do not hold together).
int FileNamesInList(const std::uint8_t* attr, std::size_t attrLength, std::size_t attrStart,
                    const std::uint8_t* record)
{
    std::size_t offset = 0;
    std::size_t length = 0;
    if (!ResidentValue(attr, attrLength, attrStart, &offset, &length))
        return -1;
    int names = 0;
    // Every entry is at least kListEntryMinimumSize bytes, so each step advances and the loop
    // ends; an entry that overruns the value makes the whole list unreadable.
    for (std::size_t at = 0; at < length;)
    {
        if (length - at < kListEntryMinimumSize)
            return -1;
        const std::size_t entryLength = Read<std::uint16_t>(record + offset + at + kListEntryLength);
        if (entryLength < kListEntryMinimumSize || entryLength > length - at)
            return -1;
        // Entries for names held in this base record are counted too, so the walk compares this
        // total with the $FILE_NAMEs it finds locally.
        names += Read<std::uint32_t>(record + offset + at) == kFileName ? 1 : 0;
        at += entryLength;
    }
    return names;
}

bool TakeFileName(const std::uint8_t* record, std::size_t offset, std::size_t length, MftRecordInfo* info,
                  std::vector<FileNameValue>* names)
{
    FileNameValue fileName;
    if (!ParseFileNameValue(record + offset, length, &fileName))
        return false;
    // Every non-empty name that is not DOS-only counts as a long name and is collected when names
    // is given; a DOS-only name never is.
    const bool dosOnly = fileName.nameSpace == kDosNameSpace;
    if (!dosOnly && fileName.nameLength != 0)
    {
        ++info->longNameCount;
        if (names != nullptr)
            names->push_back(fileName);
    }
    // The first name is kept unless a long name follows a DOS-only one. Example: DOS name, then
    // Win32 name: the second call sees hasName and nameIsDosOnly with dosOnly false, so it
    // replaces the first.
    if (fileName.nameLength == 0 || (info->hasName && (dosOnly || !info->nameIsDosOnly)))
        return true; // an earlier name stays
    info->hasName = true;
    info->nameIsDosOnly = dosOnly;
    info->parentFrn = fileName.parentFrn;
    // The offset points at the UTF-16 units inside the record, so the chosen name is only valid
    // while the record buffer is.
    info->nameOffset = offset + kFnName;
    info->nameLength = fileName.nameLength;
    return true;
}

// The size of the unnamed $DATA: its value's length, or the data size of its extent at
// VCN 0 (later extents of an attribute split over records carry no sizes).
bool TakeDataSize(const std::uint8_t* attr, std::size_t attrLength, std::size_t attrStart, MftRecordInfo* info)
{
    if (attr[kAttrNonResident] == 0)
    {
        std::size_t offset = 0;
        std::size_t length = 0;
        if (!ResidentValue(attr, attrLength, attrStart, &offset, &length))
            return false;
        info->dataSize = length;
        info->hasDataSize = true;
        return true;
    }
    // A non-resident attribute is only trusted once its full header fits; an extent not starting
    // at VCN 0 returns true but leaves hasDataSize false.
    if (attrLength < kNonResidentHeaderSize)
        return false;
    if (Read<std::uint64_t>(attr + kAttrLowestVcn) == 0)
    {
        info->dataSize = Read<std::uint64_t>(attr + kAttrDataSize);
        info->hasDataSize = true;
    }
    return true;
}

bool WalkAttributes(const std::uint8_t* record, std::size_t start, std::size_t limit, MftRecordInfo* info,
                    std::vector<FileNameValue>* names)
{
    bool haveStandardInformation = false;
    int fileNames = 0;
    int listedFileNames = 0;
    std::size_t at = start;
    while (true)
    {
        // Testing at > limit first keeps limit - at from wrapping; four bytes suffice to read the
        // type and detect the end marker.
        if (at > limit || limit - at < 4)
            return false;
        const std::uint32_t type = Read<std::uint32_t>(record + at + kAttrType);
        if (type == kEndMarker)
        {
            // Names are elsewhere when the list could not be read (-1) or lists more $FILE_NAMEs
            // than this record holds. Example: list 3, local 1 gives true; with no list,
            // listedFileNames stays 0 and this is false.
            info->namesElsewhere = listedFileNames < 0 || listedFileNames > fileNames;
            // Reaching the end marker is not enough: a record without $STANDARD_INFORMATION counts
            // as a failed walk.
            return haveStandardInformation;
        }
        if (limit - at < kAttrMinimumSize)
            return false;
        const std::size_t length = Read<std::uint32_t>(record + at + kAttrLength);
        // A length of at least 16 that is a multiple of 8 and fits before limit guarantees forward
        // progress and keeps every attribute read inside bytesInUse.
        if (length < kAttrMinimumSize || length % 8 != 0 || length > limit - at)
            return false;
        std::size_t valueOffset = 0;
        std::size_t valueLength = 0;
        if (type == kStandardInformation)
        {
            if (!ResidentValue(record + at, length, at, &valueOffset, &valueLength) ||
                !TakeStandardInformation(record + valueOffset, valueLength, info))
                return false;
            haveStandardInformation = true;
        }
        else if (type == kFileName)
        {
            if (!ResidentValue(record + at, length, at, &valueOffset, &valueLength) ||
                !TakeFileName(record, valueOffset, valueLength, info, names))
                return false;
            ++fileNames;
        }
        else if (type == kData && record[at + kAttrNameLength] == 0 && !TakeDataSize(record + at, length, at, info))
            return false;
        else if (type == kAttributeList)
        {
            info->hasAttributeList = true;
            // An unreadable list is not fatal here; its -1 only marks the names as elsewhere.
            listedFileNames = FileNamesInList(record + at, length, at, record);
        }
        at += length;
    }
}
} // namespace

bool ParseFileNameValue(const std::uint8_t* value, std::size_t length, FileNameValue* fileName)
{
    if (length < kFnName)
        return false;
    // The name length is a count of UTF-16 units, so 5 units need 0x42 + 10 = 76 bytes of value;
    // the name is pointed to, not copied.
    const std::size_t units = value[kFnNameLength];
    if (kFnName + units * 2 > length)
        return false;
    fileName->parentFrn = Read<std::uint64_t>(value + kFnParent);
    fileName->nameSpace = value[kFnNamespace];
    fileName->name = value + kFnName;
    fileName->nameLength = units;
    return true;
}

MftRecordKind ParseMftRecord(const std::uint8_t* record, std::size_t size, MftRecordInfo* info)
{
    *info = MftRecordInfo{};
    if (size < kHeaderSize + 8 || Read<std::uint32_t>(record + kMagic) != kFileMagic ||
        !UpdateSequenceArrayValid(record, size))
        return MftRecordKind::Damaged;
    // Unused and Extension are decided before the attribute bounds are checked, so such records
    // are never reported Damaged for their contents.
    const std::uint16_t flags = Read<std::uint16_t>(record + kFlags);
    if ((flags & kInUse) == 0)
        return MftRecordKind::Unused;
    if (Read<std::uint64_t>(record + kBaseRecord) != 0)
        return MftRecordKind::Extension;

    const std::size_t attrsOffset = Read<std::uint16_t>(record + kAttrsOffset);
    const std::size_t bytesInUse = Read<std::uint32_t>(record + kBytesInUse);
    // bytesInUse no larger than size bounds every later read to the buffer; attributes must start
    // past the fixed header.
    if (attrsOffset < kHeaderSize || bytesInUse > size || attrsOffset >= bytesInUse)
        return MftRecordKind::Damaged;
    info->sequence = Read<std::uint16_t>(record + kSequence);
    info->directory = (flags & kIsDirectory) != 0;
    if (!WalkAttributes(record, attrsOffset, bytesInUse, info, /*names=*/nullptr))
    {
        *info = MftRecordInfo{};
        return MftRecordKind::Damaged;
    }
    return MftRecordKind::Base;
}

void ListLongNames(const std::uint8_t* record, std::size_t size, std::vector<FileNameValue>* names)
{
    MftRecordInfo info;
    // This repeats every check of the record, so the second walk below runs over bounds already
    // proven.
    if (ParseMftRecord(record, size, &info) != MftRecordKind::Base)
        return;
    const std::size_t attrsOffset = Read<std::uint16_t>(record + kAttrsOffset);
    const std::size_t bytesInUse = Read<std::uint32_t>(record + kBytesInUse);
    // The result is ignored because the same bytes already walked successfully; the collected
    // names point into record.
    WalkAttributes(record, attrsOffset, bytesInUse, &info, names);
}
} // namespace orva::ntfs

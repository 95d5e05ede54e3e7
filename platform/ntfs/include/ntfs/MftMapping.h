// SPDX-License-Identifier: GPL-3.0-or-later
// MftMapping: the $MFT of an open volume mapped read-only from its device or image, so
// that bulk reads of MFT records copy straight out of the page cache instead of going
// through pread and libntfs-3g's attribute reads.
//
// Each run of $MFT's data is mapped on its own (a fragmented MFT has several), with
// MADV_SEQUENTIAL, since the enumeration reads it front to back. A run that cannot be
// mapped (mmap refused: a descriptor that does not support it, address space), or lies
// outside the device range, is simply not mapped: ReadRecords then answers false for records
// in it and the caller reads them the ordinary way. Copies are guarded (GuardedCopy.h):
// a file truncated under the mapping makes ReadRecords fail, never the process. Pages copied
// out are dropped from the process's resident set (not from the page cache).
//
// Records come out exactly as ntfs_mft_records_read gives them: raw bytes with the
// multi-sector fixups applied (a record whose fixups do not check is marked "BAAD").
#pragma once

#include "ntfs/Ntfs3g.h"

#include <cstdint>
#include <vector>

namespace orva::ntfs
{
struct ReadOnlyDeviceRange;

class MftMapping
{
public:
    // Maps what it can of `volume`'s $MFT from `range` (the device the volume was
    // mounted on). Nothing mapped when the runlist cannot be had.
    MftMapping(ntfs_volume* volume, const ReadOnlyDeviceRange& range);
    ~MftMapping();
    MftMapping(const MftMapping&) = delete;
    MftMapping& operator=(const MftMapping&) = delete;

    // Records [first, first + count) into `records` (count * record size bytes), fixups
    // applied. False when some of them lie outside the mapped runs or the copy faulted;
    // `records` is then partly written.
    bool ReadRecords(std::uint64_t first, std::uint64_t count, std::uint8_t* records) const;
    // Whether any of the $MFT is mapped.
    bool Mapped() const { return !m_runs.empty(); }

private:
    // Bytes [mftOffset, mftOffset + length) of the $MFT's data at `data`.
    struct Run
    {
        std::uint64_t mftOffset;
        std::uint64_t length;
        const std::uint8_t* data;
        void* mapping; // the whole mapping (page-aligned), for munmap
        std::size_t mappingLength;
    };
    bool CopyBytes(std::uint64_t mftOffset, std::uint64_t length, std::uint8_t* to) const;

    std::vector<Run> m_runs; // in $MFT order
    std::uint32_t m_recordSize;
};
} // namespace orva::ntfs

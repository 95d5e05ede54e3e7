// SPDX-License-Identifier: GPL-3.0-or-later
// MftRuns: where the $MFT of an open volume lies on its device or image, so that bulk
// reads of MFT records go straight to the device, one read per batch of records, instead
// of through libntfs-3g's attribute reads (a read per cluster run, and copies between).
//
// A fragmented $MFT has several runs; a batch of records across a run's end is read
// piece by piece. A run that lies outside the device range is left out: ReadRecords
// then answers false for records in it, and the caller reads them the ordinary way. So
// does a read the device cannot answer in full (an image truncated after it was opened,
// a device removed).
//
// Why reads, not a mapping of the runs: the records are copied anyway, since their fixups
// are applied to a copy, and a mapping adds a page fault and a page-table update for
// every page on top of that copy. Measured on the benchmark's 1,000,000-record $MFT,
// reading and decoding every record took 0.8-1.3 s through a mapping and 0.22-0.32 s
// with these reads.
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

class MftRuns
{
public:
    // Locates what it can of `volume`'s $MFT in `range` (the device the volume was
    // mounted on, which must stay open while this is used). None when the runlist
    // cannot be had.
    MftRuns(ntfs_volume* volume, const ReadOnlyDeviceRange& range);

    // Records [first, first + count) into `records` (count * record size bytes), fixups
    // applied. False when some of them lie outside the located runs or could not be
    // read in full; `records` is then partly written.
    bool ReadRecords(std::uint64_t first, std::uint64_t count, std::uint8_t* records) const;
    // Whether any of the $MFT was located.
    bool Located() const { return !m_runs.empty(); }

private:
    // Bytes [mftOffset, mftOffset + length) of the $MFT's data at `deviceOffset` of the
    // descriptor.
    struct Run
    {
        std::uint64_t mftOffset;
        std::uint64_t length;
        std::uint64_t deviceOffset;
    };
    bool ReadBytes(std::uint64_t mftOffset, std::uint64_t length, std::uint8_t* to) const;

    std::vector<Run> m_runs; // in $MFT order
    int m_fd;
    std::uint32_t m_recordSize;
};
} // namespace orva::ntfs

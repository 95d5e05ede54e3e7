// SPDX-License-Identifier: GPL-3.0-or-later
// Mapping the $MFT run by run; see MftMapping.h.
#include "ntfs/MftMapping.h"

#include "ntfs/GuardedCopy.h"
#include "ntfs/ReadOnlyDevice.h"

#include <algorithm>
#include <sys/mman.h>
#include <unistd.h>

namespace orva::ntfs
{
namespace
{
// Takes the whole pages of [at, at + length) out of the process's resident set once
// copied: they stay in the page cache (a later read maps them again without I/O), but a
// build does not hold the whole $MFT resident on top of the index it makes.
void Release(const std::uint8_t* at, std::uint64_t length)
{
    static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(at) + page - 1) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(at) + length) & ~(page - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}
} // namespace

MftMapping::MftMapping(ntfs_volume* volume, const ReadOnlyDeviceRange& range)
    : m_recordSize(volume->mft_record_size)
{
    ntfs_attr* mft = volume->mft_na;
    if (mft == nullptr || ntfs_attr_map_whole_runlist(mft) != 0 || mft->rl == nullptr)
        return;
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t clusterSize = volume->cluster_size;
    for (const runlist_element* run = mft->rl; run->length != 0; ++run)
    {
        if (run->lcn < 0 || run->vcn < 0)
            continue;
        const std::uint64_t inDevice = static_cast<std::uint64_t>(run->lcn) * clusterSize;
        const std::uint64_t length = static_cast<std::uint64_t>(run->length) * clusterSize;
        if (inDevice >= range.length || length > range.length - inDevice)
            continue;
        const std::uint64_t start = range.offset + inDevice;
        const std::uint64_t aligned = start & ~(page - 1);
        const std::size_t mappingLength = static_cast<std::size_t>(start - aligned + length);
        void* mapping = ::mmap(nullptr, mappingLength, PROT_READ, MAP_SHARED, range.fd, static_cast<off_t>(aligned));
        if (mapping == MAP_FAILED)
            continue;
        ::madvise(mapping, mappingLength, MADV_SEQUENTIAL);
        m_runs.push_back({static_cast<std::uint64_t>(run->vcn) * clusterSize, length,
                          static_cast<const std::uint8_t*>(mapping) + (start - aligned), mapping, mappingLength});
    }
}

MftMapping::~MftMapping()
{
    for (const Run& run : m_runs)
        ::munmap(run.mapping, run.mappingLength);
}

bool MftMapping::CopyBytes(std::uint64_t mftOffset, std::uint64_t length, std::uint8_t* to) const
{
    // The first run that ends after mftOffset; the bytes may go on into the runs after it.
    auto run = std::upper_bound(m_runs.begin(), m_runs.end(), mftOffset,
                                [](std::uint64_t offset, const Run& r) { return offset < r.mftOffset + r.length; });
    while (length != 0)
    {
        if (run == m_runs.end() || mftOffset < run->mftOffset)
            return false;
        const std::uint64_t inRun = mftOffset - run->mftOffset;
        const std::uint64_t piece = std::min(length, run->length - inRun);
        if (!CopyGuarded(to, run->data + inRun, static_cast<std::size_t>(piece)))
            return false;
        Release(run->data + inRun, piece);
        to += piece;
        mftOffset += piece;
        length -= piece;
        ++run;
    }
    return true;
}

bool MftMapping::ReadRecords(std::uint64_t first, std::uint64_t count, std::uint8_t* records) const
{
    if (!CopyBytes(first * m_recordSize, count * m_recordSize, records))
        return false;
    for (std::uint64_t i = 0; i < count; ++i)
        ntfs_mst_post_read_fixup_warn(reinterpret_cast<NTFS_RECORD*>(records + i * m_recordSize), m_recordSize,
                                      /*warn=*/ntfs_bool(0));
    return true;
}
} // namespace orva::ntfs

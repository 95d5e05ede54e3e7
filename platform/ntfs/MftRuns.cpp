// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the $MFT run by run; see MftRuns.h.
#include "ntfs/MftRuns.h"

#include "ntfs/ReadOnlyDevice.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace orva::ntfs
{
MftRuns::MftRuns(ntfs_volume* volume, const ReadOnlyDeviceRange& range)
    : m_fd(range.fd), m_recordSize(volume->mft_record_size)
{
    ntfs_attr* mft = volume->mft_na;
    if (mft == nullptr || ntfs_attr_map_whole_runlist(mft) != 0 || mft->rl == nullptr)
        return;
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
        // The enumeration reads the runs front to back: the system may read further ahead.
        ::posix_fadvise(m_fd, static_cast<off_t>(start), static_cast<off_t>(length), POSIX_FADV_SEQUENTIAL);
        m_runs.push_back({static_cast<std::uint64_t>(run->vcn) * clusterSize, length, start});
    }
}

bool MftRuns::ReadBytes(std::uint64_t mftOffset, std::uint64_t length, std::uint8_t* to) const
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
        for (std::uint64_t done = 0; done < piece;)
        {
            const ssize_t got = ::pread(m_fd, to + done, static_cast<std::size_t>(piece - done),
                                        static_cast<off_t>(run->deviceOffset + inRun + done));
            if (got < 0 && errno == EINTR)
                continue;
            // An error, or the end of the file: the device no longer holds these bytes.
            if (got <= 0)
                return false;
            done += static_cast<std::uint64_t>(got);
        }
        to += piece;
        mftOffset += piece;
        length -= piece;
        ++run;
    }
    return true;
}

bool MftRuns::ReadRecords(std::uint64_t first, std::uint64_t count, std::uint8_t* records) const
{
    if (!ReadBytes(first * m_recordSize, count * m_recordSize, records))
        return false;
    for (std::uint64_t i = 0; i < count; ++i)
        ntfs_mst_post_read_fixup_warn(reinterpret_cast<NTFS_RECORD*>(records + i * m_recordSize), m_recordSize,
                                      /*warn=*/ntfs_bool(0));
    return true;
}
} // namespace orva::ntfs

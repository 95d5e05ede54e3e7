// SPDX-License-Identifier: GPL-3.0-or-later
// PathList: a volume's entries written as the paths a person reads, turned into the
// records a scripted volume enumerates.
//
// Each entry is a path below the root, '\'-separated, a trailing '\' marking a folder
// ("docs\", "docs\2024 Report.pdf"), with a size and a last-write time. RecordsFromPaths
// numbers the entries in the order given, from `firstFrn` up, and links each to its
// folder: the root (`rootFrn`) for a path without '\', else the entry of the folder's
// path, which must come earlier in the list (std::out_of_range otherwise).
//
// Example: {"a\", "a\b.txt"} with rootFrn R and firstFrn 0x100 gives the folder "a"
// (0x100, parent R) and the file "b.txt" (0x101, parent 0x100, parent path "a").
#pragma once

#include "platform/WinTypes.h"

#include <string>
#include <vector>

namespace orva::platform::testing
{
struct PathEntry
{
    std::u16string path;
    ULONGLONG size = 0;
    ULONGLONG time = 0; // last write, FILETIME ticks
};

struct PathRecord
{
    ULONGLONG frn;
    ULONGLONG parentFrn;
    bool folder;
    std::u16string name;
    std::u16string parentPath; // "" for an entry of the root
    ULONGLONG size;
    ULONGLONG time;
};

std::vector<PathRecord> RecordsFromPaths(const std::vector<PathEntry>& entries, ULONGLONG rootFrn,
                                         ULONGLONG firstFrn);
} // namespace orva::platform::testing

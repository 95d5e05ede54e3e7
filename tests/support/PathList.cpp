// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/testing/PathList.h"

#include <map>

namespace orva::platform::testing
{
// Each entry gets the next number from firstFrn in list order; a trailing backslash marks a
// folder. Folders must come before their contents, since folders.at throws std::out_of_range for
// an unknown parent. Example: "a\" then "a\b.txt" with firstFrn 100 gives a = 100 under rootFrn
// and b.txt = 101 under 100.
std::vector<PathRecord> RecordsFromPaths(const std::vector<PathEntry>& entries, ULONGLONG rootFrn,
                                         ULONGLONG firstFrn)
{
    std::map<std::u16string, ULONGLONG> folders{{u"", rootFrn}};
    std::vector<PathRecord> records;
    ULONGLONG frn = firstFrn;
    for (const PathEntry& entry : entries)
    {
        std::u16string path = entry.path;
        const bool folder = path.ends_with(u'\\');
        if (folder)
            path.pop_back();
        const size_t cut = path.rfind(u'\\');
        std::u16string parent = cut == std::u16string::npos ? u"" : path.substr(0, cut);
        std::u16string name = cut == std::u16string::npos ? path : path.substr(cut + 1);
        records.push_back(
            {frn, folders.at(parent), folder, std::move(name), std::move(parent), entry.size, entry.time});
        // Stored without the trailing backslash, matching the parent text that its children cut
        // from their own paths.
        if (folder)
            folders[path] = frn;
        ++frn;
    }
    return records;
}
} // namespace orva::platform::testing

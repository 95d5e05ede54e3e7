// SPDX-License-Identifier: GPL-3.0-or-later
// The benchmark's tree of names served from memory by a scripted volume, for sizes whose
// NTFS image would take hours to make (orva-bench scripted, orva-bench-desktop).
#pragma once

#include <cstddef>
#include <string>

namespace orva::bench
{
// Serves GenerateTree(count) as the enumeration of a scripted NTFS volume under `letter`
// (a fixed drive): the records are packed once, in the layout FSCTL_ENUM_USN_DATA answers
// with, and each request copies the next ones out. The volume answers no attribute
// look-ups: its rows read as size 0 and time 0.
// With a `cacheFile`, the packed records are read from it when it holds `count` entries
// and written to it otherwise: generating ten million names takes minutes, reading them
// back seconds. The caller keys the file's name to the generator's source; a file that
// is short, of another count or unreadable is made again.
void InstallScriptedVolume(char letter, std::size_t count, const std::string& cacheFile = {});
} // namespace orva::bench

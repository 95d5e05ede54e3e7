// SPDX-License-Identifier: GPL-3.0-or-later
// The benchmark's tree of names served from memory by a scripted volume, for sizes whose
// NTFS image would take hours to make (orva-bench scripted, orva-bench-desktop).
#pragma once

#include <cstddef>

namespace orva::bench
{
// Serves GenerateTree(count) as the enumeration of a scripted NTFS volume under `letter`
// (a fixed drive): the records are packed once, in the layout FSCTL_ENUM_USN_DATA answers
// with, and each request copies the next ones out. The volume answers no attribute
// look-ups: its rows read as size 0 and time 0.
void InstallScriptedVolume(char letter, std::size_t count);
} // namespace orva::bench

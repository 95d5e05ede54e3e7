// SPDX-License-Identifier: GPL-3.0-or-later
// SortByName: puts a range of an index table in name order, the order of
// COrvaService::NameCompareFunction (bytes compared with A-Z taken as a-z, a name that
// is the start of another first), without calling that comparison per pair.
//
// It is a most-significant-byte-first radix sort over keys of 16 folded name bytes,
// copied out of the records once, so that most steps read a compact array instead of
// records scattered through the name pool; see NameSort.cpp.
#pragma once

#include "platform/WinTypes.h"

namespace orva::engine
{
// Sorts the record addresses table[0, count) by the names of the records, which are
// FolderNodes when `parentOffset` is kFolderParentOffset and FileNodes when it is
// kFileParentOffset. Entries whose names compare equal keep their order in the table.
// Large tables are sorted on a thread per processor of the process (WorkerThreads.h);
// without helper threads the calling thread does all the work.
// Returns false, with the table as it was, when the heap refuses the working memory
// (two arrays of 24 bytes per entry) or a record's address does not fit in 48 bits (the
// sort packs it beside the name length); records are never moved or written.
bool SortByName(BYTE** table, DWORD count, DWORD parentOffset);
} // namespace orva::engine

// SPDX-License-Identifier: GPL-3.0-or-later
// One result row of COrvaService's last query, whole: the one way every program reads
// rows (GetResultItem itself writes into buffers of the caller's size and cuts what
// does not fit).
//
// FetchResultRow(service, row, &out) gives the row's name and folder path however long
// they are (a path holds up to 32,767 UTF-16 units), with the size and last-write time
// read for the whole path and the folder flag. The same rules as GetResultItem hold: the
// row must be below the count of the last Query, and no Query may run meanwhile.
//
// Example: the file E:\Docs\a.txt gives name "a.txt", path "E:\Docs", isFolder 0; a
// file in the root of E: gives path "E:".
#pragma once

#include "orva/OrvaCoreApi.h"
#include "orva/OrvaService.h"

#include <string>

struct CResultRow
{
    std::u16string name;
    std::u16string path; // the folder holding the entry, without a trailing backslash
    FILETIME lastWriteTime{};
    LARGE_INTEGER size{};
    int isFolder = 0;

    // "E:\Docs\a.txt"
    std::u16string FullPath() const { return path + u'\\' + name; }
};

// The longest folder path a row can have, in UTF-16 units without terminator.
constexpr DWORD kMaxResultPath = 32767;

// Fills `out` with row `row`. FALSE, with `out` emptied, when the row does not exist.
ORVACORE_API BOOL FetchResultRow(COrvaService& service, DWORD row, CResultRow* out);

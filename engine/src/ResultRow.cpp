// SPDX-License-Identifier: GPL-3.0-or-later
// FetchResultRow: GetResultItem into buffers that hold any row. Most paths are short,
// so the row is read into a buffer of kShortPath units first and read again into one of
// the longest path only when it filled that buffer; zero-filling 64 KiB for every row
// would cost more than the row itself.
#include "orva/ResultRow.h"

#include <algorithm>

namespace
{
// A stored name has at most 260 bytes, so at most 260 UTF-16 units.
constexpr DWORD kMaxName = 260;
constexpr DWORD kShortPath = 1024;

BOOL FetchInto(COrvaService& service, DWORD row, DWORD pathSize, CResultRow* out)
{
    // GetResultItem writes no terminator: zero-filled buffers one unit longer than the
    // size given leave the text's end where the first zero is.
    out->name.assign(kMaxName + 1, u'\0');
    out->path.assign(pathSize + 1, u'\0');
    const BOOL found = service.GetResultItem(row, out->name.data(), kMaxName, out->path.data(), pathSize,
                                             &out->lastWriteTime, &out->size, &out->isFolder);
    out->name.resize(out->name.find(u'\0'));
    out->path.resize(out->path.find(u'\0'));
    return found;
}
} // namespace

BOOL FetchResultRow(COrvaService& service, DWORD row, CResultRow* out)
{
    *out = CResultRow{};
    if (!FetchInto(service, row, kShortPath, out))
    {
        *out = CResultRow{};
        return FALSE;
    }
    // A path cut at a surrogate pair stops one unit short of the buffer's end.
    if (out->path.size() + 1 >= kShortPath)
        FetchInto(service, row, kMaxResultPath, out);
    return TRUE;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Prints result rows: one full path a line, with size and local time columns (--long),
// or one JSON object a line (--json). Writing stops quietly when standard output is a
// closed pipe.
#pragma once

#include "orva/ResultRow.h"

#include <cstdio>
#include <string>

namespace orva::search
{
enum class OutputFormat
{
    Paths,
    Long,
    Json,
};

enum class PathStyle
{
    Drive, // "E:\Docs\a.txt"
    Posix, // "/media/win/Docs/a.txt" on a volume Linux has mounted, else as Drive
};

std::string FullPath(const CResultRow& row, PathStyle style);
// The row as printed, without the line end.
std::string FormatRow(const CResultRow& row, OutputFormat format, PathStyle style);
// Writes one line ended by `end`; false when standard output no longer takes it (closed
// pipe).
bool PrintLine(const std::string& line, char end = '\n');
} // namespace orva::search

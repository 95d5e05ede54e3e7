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

// "E:\Docs\a.txt"
std::string FullPath(const CResultRow& row);
// The row as printed, without the line end.
std::string FormatRow(const CResultRow& row, OutputFormat format);
// Writes one line ended by `end`; false when standard output no longer takes it (closed
// pipe).
bool PrintLine(const std::string& line, char end = '\n');
} // namespace orva::search

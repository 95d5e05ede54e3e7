// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of orva-search, parsed into a plain struct. Each option is defined
// once, with its help text, in SearchOptions.cpp.
#pragma once

#include "orva/OrvaService.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orva::search
{
struct SearchOptions
{
    std::string keyword;              // the arguments joined by spaces; empty: every entry
    std::vector<std::string> volumes; // --volume, in the order given
    std::string settings;             // --settings; empty: ./OrvaDesktop.ini
    bool count = false;
    bool longFormat = false;
    bool json = false;
    bool quiet = false;
    bool plain = false; // --plain: the keyword is one substring, not a query
    bool hideSystem = false; // --hide-system: leave out NTFS's own entries ($MFT, ...)
    bool null = false;  // -0: each path ends with a NUL instead of a line end
    std::string sort;   // --sort: name, path, size or date, '-' in front for descending
    bool watch = false; // --watch: then the entries that start or stop matching
    bool posixPaths = false; // --posix-paths: a mounted volume's entries under its mount point
    std::optional<std::uint64_t> limit;
    bool help = false;
    bool version = false;
};

// The order --sort names: the column and whether descending. False for an unknown key.
bool ParseSortKey(const std::string& key, ResultOrder* order, bool* descending);

// The flag of COrvaService::Query that the options ask for.
int QueryFlag(const SearchOptions& options);

// Parses argv; nothing, with a message in `error`, for a bad command line.
std::optional<SearchOptions> ParseOptions(int argc, char** argv, std::string* error);
std::string HelpText();
} // namespace orva::search

// SPDX-License-Identifier: GPL-3.0-or-later
// The straightforward meaning of a parsed query (QueryParser.h), against which the
// engine's matcher is checked: every name and its full path in UTF-16, compared unit by
// unit with Unicode simple case folding (StrStrIW for a text of the name), a wildcard
// tried at every split, an expression run without JIT and without a step limit, a date
// range compared with the entry's time in local calendar fields, as the date column
// shows it.
#pragma once

#include "QueryParser.h"

#include <string>

namespace orva::enginetest
{
struct ReferenceEntry
{
    std::u16string name;
    std::u16string folderPath; // "Q:" for an entry in the root, else "Q:\a\b"
    bool folder;
    ULONGLONG size = 0;
    ULONGLONG time = 0; // FILETIME ticks, 0 when unknown
};

bool ReferenceMatches(const orva::engine::QueryNode& node, const ReferenceEntry& entry);
} // namespace orva::enginetest

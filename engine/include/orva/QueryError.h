// SPDX-License-Identifier: GPL-3.0-or-later
// QueryError: why the engine refused a query written in the search language.
//
// The engine produces no texts of its own: a refused query is a code and the place of
// the fault in the query, counted in UTF-16 units from its start, and the callers word
// the message (in their own language). `detail` carries what only the regular
// expression library can say (its own English text), empty otherwise.
#pragma once

#include "orva/OrvaCoreApi.h"
#include "platform/WinTypes.h"

#include <string>

enum class QueryErrorCode
{
    None,
    UnclosedQuote,          // a double quote without its closing one; position: the quote
    UnclosedParenthesis,    // '(' without ')'; position: the '('
    UnexpectedParenthesis,  // ')' without '('; position: the ')'
    MissingTerm,            // nothing where a term must be: "a |", "!", "()"; position: there
    UnknownFilter,          // "xyz:" that is no filter; position: the filter's name
    MissingValue,           // "ext:" without extensions; position: the filter's name
    BadRegex,               // the library refused the expression; position: where it says
    BadSize,                // "size:>abc", "size:5xb"; position: the part that is no size
    BadDate,                // "dm:2024-13", "dm:>"; position: the part that is no date
    RegexTooComplex,        // the expression backtracked past its limit on some name
    NestedTooDeep,          // groups, '!' or filters nested past the limit; position: there
};

struct QueryError
{
    QueryErrorCode code = QueryErrorCode::None;
    DWORD position = 0;
    std::u16string detail;
};

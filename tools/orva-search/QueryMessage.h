// SPDX-License-Identifier: GPL-3.0-or-later
// The words for a query the engine refused: what is wrong, the column (counted in
// characters from 1), and the query with a caret under that place.
#pragma once

#include "orva/QueryError.h"

#include <string>

namespace orva::search
{
// "unclosed parenthesis at column 3\n  a (jpg|png\n    ^"
std::string DescribeQueryError(const QueryError& error, const std::u16string& query);
} // namespace orva::search

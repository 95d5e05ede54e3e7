// SPDX-License-Identifier: GPL-3.0-or-later
#include "QueryMessage.h"

#include "platform/Paths.h"

#include <algorithm>

namespace orva::search
{
namespace
{
// Any code not listed, including None, falls back to "malformed query".
const char* What(QueryErrorCode code)
{
    switch (code)
    {
    case QueryErrorCode::UnclosedQuote:
        return "unclosed double quote";
    case QueryErrorCode::UnclosedParenthesis:
        return "unclosed parenthesis";
    case QueryErrorCode::UnexpectedParenthesis:
        return "')' without '('";
    case QueryErrorCode::MissingTerm:
        return "a term is missing";
    case QueryErrorCode::UnknownFilter:
        return "unknown filter (ext: file: folder: size: dm: case: regex:; quote text that holds ':')";
    case QueryErrorCode::MissingValue:
        return "the filter needs a value";
    case QueryErrorCode::BadRegex:
        return "bad regular expression";
    case QueryErrorCode::BadSize:
        return "not a size (like 100, 10kb, >1.5mb, 1kb..5mb)";
    case QueryErrorCode::BadDate:
        return "not a date (like 2024, 2024-06, >=2024-06-01, 2023..2024-03, today)";
    case QueryErrorCode::NestedTooDeep:
        return "parentheses, ! or filters nested too deep";
    case QueryErrorCode::RegexTooComplex:
        return "the regular expression backtracks too much on some name; simplify it";
    case QueryErrorCode::None:
        break;
    }
    return "malformed query";
}

// Characters (not UTF-16 units) before `units`, for the column and the caret.
size_t Characters(const std::u16string& text, size_t units)
{
    units = std::min(units, text.size());
    return static_cast<size_t>(std::count_if(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(units),
                                             [](char16_t c) { return c < 0xDC00 || c > 0xDFFF; }));
}
} // namespace

std::string DescribeQueryError(const QueryError& error, const std::u16string& query)
{
    // error.position is in UTF-16 units. The column shown is 1-based, and the caret line pads
    // `column` spaces after the same two-space indent as the query line, so the caret sits under
    // that character.
    const size_t column = Characters(query, error.position);
    std::string message = std::string(What(error.code)) + " at column " + std::to_string(column + 1);
    if (!error.detail.empty())
        message += ": " + orva::platform::ToUtf8(error.detail);
    message += "\n  " + orva::platform::ToUtf8(query) + "\n  " + std::string(column, ' ') + "^";
    return message;
}
} // namespace orva::search

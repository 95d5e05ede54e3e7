// SPDX-License-Identifier: GPL-3.0-or-later
// QueryRefinement: can the next query only narrow the last answer?
//
// As a user types, each keystroke usually adds a character to the keyword or a term to
// the query; every name the new query finds was then found by the last one, so the scan
// can read the last answer's entries instead of the whole index, and gives the same
// rows in the same order (the last answer is in index order, and a subsequence of it
// stays so). The service remembers its last answer here after each keyword or language
// query that succeeded, and forgets it whenever its result lists change otherwise (an
// all-entries answer, a refused query, a build, a sort of rows already sorted). A sort
// of the answer keeps it: the rows are the same, and since the sort keeps index order
// among equal rows, a subsequence of them is in the order the same sort of it gives, so
// a narrower query asked to keep the sort (_QUERY_KEEP_SORT) filters them in place.
//
// Narrowing is decided conservatively; anything not listed rescans:
//   keyword    the same flags, and the new keyword, folded unit by unit (Unicode simple
//              case folding, as the match folds), contains the old one so folded. A
//              name then holds the old keyword wherever it holds the new one. Full
//              folding would be wrong here: "ß" contains "s" once folded to "ss", but a
//              name with "ß" does not match "s" under simple folding.
//   language   the same flags, the old query an AND of plain name texts (one text alone
//              counts), and each of them implied by some text of the new query's AND:
//              the same case sensitivity, and every form of the new text contains some
//              form of the old one (folded unless case-sensitive). More terms and grown
//              terms narrow; '|', '!', wildcards, path terms and filters in the old
//              query rescan.
//
// Example: "rep" then "repo" narrows; "repo" then "rep" does not; `report 20` then
// `report 2024 pdf` narrows (each old text is in a new one).
#pragma once

#include "QueryParser.h"
#include "platform/WinTypes.h"

#include <optional>
#include <string>

namespace orva::engine
{
class QueryRefinement
{
public:
    void Forget();
    void RememberKeyword(LPCWSTR keyword, int flag);
    void RememberQuery(const QueryNode& tree, int flag);

    // Whether every entry that `keyword` (`tree`) finds under `flag` was in the
    // remembered answer.
    bool NarrowsKeyword(LPCWSTR keyword, int flag) const;
    bool NarrowsQuery(const QueryNode& tree, int flag) const;

private:
    enum class Kind
    {
        None,
        Keyword,
        Query,
    };
    Kind m_kind = Kind::None;
    // Flag bits that change an answer (bit 0 does not).
    int m_flag = 0;
    // Keyword: the keyword folded. Query: the tree.
    std::u16string m_folded;
    std::optional<QueryNode> m_tree;
};
} // namespace orva::engine

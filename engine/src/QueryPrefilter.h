// SPDX-License-Identifier: GPL-3.0-or-later
// QueryPrefilter: one cheap test that every record a query finds must pass, put to each
// record before the query's tree is, so that most records cost what they cost in a
// keyword scan.
//
// The tests a tree allows, each implied by some term that the whole query needs (the
// root, or a term of an AND at the root, AND inside AND):
//   - a name text (case ignored): the name holds one of its forms (NameMatcher, the
//     keyword scan itself);
//   - a wildcard over the name (case ignored): the name holds the longest literal piece
//     of each form's pattern ("*.pdf" needs ".pdf");
//   - a regular expression: the name holds the run every match holds (RegexLiteral.h),
//     case ignored as the matcher's own filter ignores it;
//   - an OR whose every alternative allows a test of texts: the name holds one of them
//     all ("(jpg|png)" needs "jpg" or "png"), at most kMaxLiterals texts;
//   - a path text: the record's folder path says something about it (PathTermFolders);
//     for most records one look-up in a small table says no.
// Case-sensitive texts and wildcards give no test: they are matched on bytes, where a
// name with a zero unit reads differently from the keyword scan.
//
// Of these the one that the fewest records of a sample pass is taken (the rarest word
// of "report 2016" first), the cheaper kind on a tie. A test decides the query when it
// is exactly the query: a record that passes it then matches, and the tree is not asked
// (a single word, or words joined by '|').
//
// Example: `report 2016 !draft` allows "report" and "2016"; a sample of 1,024 names holds
// "report" 60 times and "2016" 14 times: each record is looked at for "2016" first, and
// only those 1.4% are put to the tree.
#pragma once

#include "IndexRecords.h"
#include "NameMatcher.h"
#include "PathTermFolders.h"
#include "QueryParser.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace orva::engine
{
class QueryPrefilter
{
public:
    static constexpr size_t kMaxLiterals = 4;

    // Chooses the test for `tree` by the records of `sample` (`count` table entries
    // whose parent field lies `parentOffset` bytes in); `tree` and `pathTerms` must
    // outlive the prefilter. Without a test every record passes.
    QueryPrefilter(const QueryNode& tree, const PathTermAnswers& pathTerms, BYTE* const* sample, DWORD count,
                   DWORD parentOffset);
    ~QueryPrefilter();
    QueryPrefilter(const QueryPrefilter&) = delete;
    QueryPrefilter& operator=(const QueryPrefilter&) = delete;

    // False when the record cannot match the query. `padded` as for NameMatcher. Safe
    // from several threads.
    bool Passes(NodeView node, bool padded) const
    {
        if (m_folders != nullptr)
            return m_folders->Bits(node.Parent(), node.Letter()) != 0;
        if (m_matchers.empty())
            return true;
        for (const NameMatcher& matcher : m_matchers)
        {
            if (padded ? matcher.MatchesPadded(node.Name(), node.NameLength())
                       : matcher.Matches(node.Name(), node.NameLength()))
                return true;
        }
        return false;
    }

    // True when a record that passes matches the query.
    bool Decides() const { return m_decides; }

private:
    void Install(const std::vector<std::u16string>& literals, const PathTermFolders* folders, bool decides);

    std::deque<std::u16string> m_literals; // the matchers' keywords: a deque never moves them
    std::vector<NameMatcher> m_matchers;
    const PathTermFolders* m_folders = nullptr;
    bool m_decides = false;
};
} // namespace orva::engine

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
//   - a path text: the record's folder path says something about it, and its name's
//     first byte may start what follows (PathTermFolders::MayMatch); for most records
//     one look-up in a small table says no;
//   - a size or date range: the record's size or time lies in it (8 bytes of the record);
//   - a few short ASCII extensions, of one ext: term or of an OR of them: the name's
//     last bytes may be one of them (ExtensionSuffixes.h); longer ones: the name holds
//     '.' and one of them.
// Case-sensitive texts and wildcards give no test: they are matched on bytes, where a
// name with a zero unit reads differently from the keyword scan.
//
// Of these the one that the fewest records of a sample pass is taken (the rarest word
// of "report 2016" first), the cheaper kind on a tie. A test decides the query when it
// is exactly the query: a record that passes it then matches, and the tree is not asked
// (a single word, or words joined by '|', a path text ending in '\', a size or date,
// most short extensions).
//
// Collect puts a stretch of a table to the test at once. Texts on a laid-out index table
// go through the keyword scan's run scan (NameMatcher::MatchRun), each text over a run
// while its bytes are still in the processor's cache, the texts' records merged in table
// order; other tests are one tight loop over the entries. The query's matchers then see
// only the records that passed, and need not repeat what passing proved (Proves,
// Filters).
//
// Example: `report 2016 !draft` allows "report" and "2016"; a sample of 1,024 names holds
// "report" 60 times and "2016" 14 times: the run scan looks for "2016", and only those
// 1.4% are put to the tree, whose "2016" is then known to hold.
#pragma once

#include "ExtensionSuffixes.h"
#include "IndexRecords.h"
#include "NameMatcher.h"
#include "PathTermFolders.h"
#include "QueryParser.h"

#include <deque>
#include <memory>
#include <optional>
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

    // False when the record cannot match the query. `folder`: it is a FolderNode;
    // `padded` as for NameMatcher.
    bool Passes(NodeView node, bool folder, bool padded) const
    {
        switch (m_kind)
        {
        case Kind::Folders:
            return m_folders->MayMatch(node);
        case Kind::Range:
            return InRange(*m_range, node, folder);
        case Kind::Suffixes:
            return m_suffixes->MayMatch(node.Name(), node.NameLength());
        case Kind::Texts:
            for (const NameMatcher& matcher : m_matchers)
            {
                if (padded ? matcher.MatchesPadded(node.Name(), node.NameLength())
                           : matcher.Matches(node.Name(), node.NameLength()))
                    return true;
            }
            return false;
        case Kind::None:
            break;
        }
        return true;
    }

    // The records of table entries [begin, end) that pass, in order, written to `out`
    // (room for end - begin); returns how many. `folder` and `padded` as for Passes;
    // `runStarts`: the entries are a laid-out index table whose runs start there
    // (LayoutRuns.h), or null. `scratch` is the calling thread's own. Safe from several
    // threads.
    DWORD Collect(BYTE* const* entries, DWORD begin, DWORD end, DWORD parentOffset, bool folder, bool padded,
                  const std::vector<DWORD>* runStarts, std::vector<BYTE*>& scratch, BYTE** out) const;

    // True when a record that passes matches the query.
    bool Decides() const { return m_decides; }
    // The term that every record which passes meets, or null.
    const QueryNode* Proves() const { return m_proves; }
    // The wildcard or expression whose own literal every record which passes holds (the
    // one its matcher looks for before the full match), or null.
    const QueryNode* Filters() const { return m_filters; }

    // Whether a size or date term (Size, Modified) holds for the record.
    static bool InRange(const QueryNode& term, NodeView node, bool folder)
    {
        if (term.kind == QueryNode::Kind::Size)
        {
            const ULONGLONG size = node.Size();
            return !folder && size >= term.sizes.low && size <= term.sizes.high;
        }
        const ULONGLONG time = node.LastWriteTime();
        return time >= term.dates.ticks.low && time <= term.dates.ticks.high;
    }

private:
    enum class Kind
    {
        None,
        Texts,
        Folders,
        Range,
        Suffixes,
    };
    struct Choice;

    void Install(const Choice& choice);
    DWORD CollectRuns(BYTE* const* entries, DWORD begin, DWORD end, DWORD parentOffset,
                      const std::vector<DWORD>& runStarts, std::vector<BYTE*>& scratch, BYTE** out) const;

    Kind m_kind = Kind::None;
    std::deque<std::u16string> m_literals; // the matchers' keywords: a deque never moves them
    std::vector<NameMatcher> m_matchers;
    bool m_byRuns = false; // every matcher answers for runs
    const PathTermFolders* m_folders = nullptr;
    const QueryNode* m_range = nullptr;
    std::optional<ExtensionSuffixes> m_suffixes;
    bool m_decides = false;
    const QueryNode* m_proves = nullptr;
    const QueryNode* m_filters = nullptr;
};
} // namespace orva::engine

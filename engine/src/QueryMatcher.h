// SPDX-License-Identifier: GPL-3.0-or-later
// QueryMatcher: does an index record meet a parsed query (QueryParser.h)?
//
// One matcher per scanning thread: it holds that thread's scratch (the record's name in
// UTF-16, regular-expression match data, the full paths of the folders seen so far),
// while the tree it was made from is shared and only read.
//
// The terms are answered as cheaply as their meaning allows, each exactly as the
// straightforward algorithm answers it (converting the name and its full path to
// UTF-16 and comparing with Unicode simple case folding):
//   - a text of the name goes through NameMatcher, the keyword scan itself, so a single
//     word finds what a plain keyword finds; with case: it is a byte search, since
//     UTF-8 bytes are equal exactly where the UTF-16 units are;
//   - a wildcard first looks for its longest literal piece with the keyword scan (a
//     name without it cannot match), then compares an ASCII name's bytes with an ASCII
//     pattern; other names are converted;
//   - ext: looks at the bytes after the name's last '.';
//   - a text of the full path: what it says about each folder is found before the scan
//     (PathTermFolders.h), so a record costs one look-up in a small table (and a name
//     comparison only under a folder ending in the text's head);
//   - a wildcard over the full path builds the path (folder paths remembered);
//   - regex: looks for a run of characters every match holds (RegexLiteral.h) with the
//     keyword scan, then runs PCRE2 (JIT) on the name's bytes with a match limit; a name on which
//     the expression exceeds it counts as no match and marks the query as refused.
// AND and OR look at their cheapest terms first. Before any of that, a record is put to
// the query's prefilter (QueryPrefilter.h), shared by the matchers of all threads: most
// records are refused there at the cost of a keyword scan, and a prefilter that is the
// whole query answers alone. What passing it proved (a term, or a wildcard's literal)
// is not looked at again.
#pragma once

#include "IndexRecords.h"
#include "NameMatcher.h"
#include "PathTermFolders.h"
#include "QueryParser.h"
#include "QueryPrefilter.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace orva::engine
{
class QueryMatcher
{
public:
    // `tree`, `pathTerms` (its path terms evaluated over the folders) and `prefilter` (made
    // from both) must outlive the matcher.
    QueryMatcher(const QueryNode& tree, const PathTermAnswers& pathTerms, const QueryPrefilter& prefilter);
    ~QueryMatcher();
    QueryMatcher(const QueryMatcher&) = delete;
    QueryMatcher& operator=(const QueryMatcher&) = delete;

    // Of `records` (`count` records that passed the prefilter, each a FolderNode when
    // `folder`, else a FileNode), keeps those that match the query, in order, at the
    // start of `records`; returns how many. `padded`: kPadding readable bytes follow
    // every name (the records are laid out).
    DWORD Keep(BYTE** records, DWORD count, bool folder, bool padded);
    // The regular expression that ran past its limit on some name, or null. Once one
    // has, every further record is refused: the query must be refused.
    const QueryNode* LimitedBy() const { return m_limitedBy; }

private:
    struct Term;
    struct Record;

    bool Evaluate(Term& term, Record& record);
    bool MatchText(Term& term, Record& record);
    bool MatchWildcard(Term& term, Record& record);
    bool MatchExt(Term& term, Record& record);
    bool MatchRegex(Term& term, Record& record);
    bool MatchPathText(Term& term, Record& record);
    bool MatchPathWildcard(Term& term, Record& record);

    // The full path of a folder ("C:\docs\2024"), remembered for the thread's scan.
    const std::u16string& FolderPath(const BYTE* folder);
    // "<folder path>\" of a record: its parent's path, or its drive's root.
    std::u16string ParentPrefix(const Record& record);

    const QueryPrefilter& m_prefilter;
    std::unique_ptr<Term> m_root;
    std::unordered_map<const BYTE*, std::u16string> m_folderPaths;
    // Scratch of the record being matched: its name in UTF-16, folded, in bytes.
    std::u16string m_wide;
    std::u16string m_folded;
    std::string m_bytes;
    const QueryNode* m_limitedBy = nullptr;
};
} // namespace orva::engine

// SPDX-License-Identifier: GPL-3.0-or-later
#include "QueryPrefilter.h"

#include "LayoutRuns.h"
#include "RegexLiteral.h"

#include <algorithm>
#include <functional>
#include <optional>

namespace orva::engine
{
namespace
{
// Records of the sample the tests are counted on: kSampleRuns runs of kSampleRun
// neighbours spread over the table, each run read in sequence.
constexpr DWORD kSampleRuns = 16;
constexpr DWORD kSampleRun = 64;

// One test a tree allows: some of `literals` in the name, or (`folders`) a path term's
// answer for the record's folder, or (`range`) a size or date term, or (`bySuffixes`)
// the end of the name is one of `extensions`. `exact`: passing it is matching `node`.
struct Test
{
    std::vector<std::u16string> literals;
    const PathTermFolders* folders = nullptr;
    const QueryNode* range = nullptr;
    bool bySuffixes = false;
    std::vector<std::u16string> extensions;
    const QueryNode* node = nullptr;
    bool exact = false;

    bool OfTexts() const { return folders == nullptr && range == nullptr && !bySuffixes; }
    // The same test by its texts alone, for an OR of texts (an extension's test has them).
    bool HasTexts() const { return folders == nullptr && range == nullptr; }
};

bool AllNonEmpty(const std::vector<std::u16string>& texts)
{
    return !texts.empty() &&
           std::none_of(texts.begin(), texts.end(), [](const std::u16string& text) { return text.empty(); });
}

// The test a single term allows, if any.
std::optional<Test> TermTest(const QueryNode& node, const PathTermAnswers& pathTerms);

// The test of `node`, which holds a name whose extension (case ignored) is one of
// `extensions`: a name whose extension is "pdf" holds ".pdf"; for short ones its end
// says more.
Test ExtensionTest(const QueryNode& node, const std::vector<std::u16string>& extensions)
{
    Test test;
    test.node = &node;
    for (const std::u16string& extension : extensions)
        test.literals.push_back(u'.' + extension);
    if (ExtensionSuffixes::Covers(extensions))
    {
        test.bySuffixes = true;
        test.extensions = extensions;
        test.exact = ExtensionSuffixes(extensions).Exact();
    }
    return test;
}

// The extensions of a wildcard that is '*' and then '.' and a short extension in each
// form ("*.pdf"), if it is one. Such a pattern matches exactly the names that end with
// the dot and the extension, which is what an extension's test looks at; where that test
// is exact for the extensions, it is exact for the pattern too.
std::optional<std::vector<std::u16string>> StarExtensions(const std::vector<GlobPattern>& patterns)
{
    std::vector<std::u16string> extensions;
    for (const GlobPattern& pattern : patterns)
    {
        if (pattern.size() != 2 || pattern[0].kind != GlobPart::Kind::Star ||
            pattern[1].kind != GlobPart::Kind::Literal || pattern[1].text.size() < 2 || pattern[1].text[0] != u'.')
            return std::nullopt;
        extensions.push_back(pattern[1].text.substr(1));
    }
    if (!ExtensionSuffixes::Covers(extensions))
        return std::nullopt;
    return extensions;
}

// The tests `node` allows, appended to `tests`: an AND's are those of its terms.
void CollectTests(const QueryNode& node, const PathTermAnswers& pathTerms, std::vector<Test>& tests)
{
    if (node.kind == QueryNode::Kind::And)
    {
        for (const QueryNode& child : node.children)
            CollectTests(child, pathTerms, tests);
        return;
    }
    if (std::optional<Test> test = TermTest(node, pathTerms))
        tests.push_back(std::move(*test));
}

// Of the tests one alternative of an OR allows, the one of texts whose shortest text is
// longest (a path term's or a range's cannot join the others').
std::optional<Test> BestTextTest(std::vector<Test> tests)
{
    const auto shortest = [](const Test& test) {
        size_t length = ~size_t{0};
        for (const std::u16string& literal : test.literals)
            length = std::min(length, literal.size());
        return length;
    };
    std::optional<Test> best;
    for (Test& test : tests)
    {
        if (test.HasTexts() && (!best || shortest(test) > shortest(*best)))
            best = std::move(test);
    }
    if (best && best->bySuffixes)
    {
        best->bySuffixes = false;
        best->exact = false;
    }
    return best;
}

std::optional<Test> TermTest(const QueryNode& node, const PathTermAnswers& pathTerms)
{
    Test test;
    test.node = &node;
    switch (node.kind)
    {
    case QueryNode::Kind::Text:
        if (node.path)
        {
            // With nothing after the last '\' a folder's answer is the whole answer.
            test.folders = pathTerms.at(&node).get();
            const std::vector<std::u16string>& tails = test.folders->Tails();
            test.exact = std::all_of(tails.begin(), tails.end(), [](const std::u16string& tail) { return tail.empty(); });
            return test;
        }
        if (node.caseSensitive || !AllNonEmpty(node.forms))
            return std::nullopt;
        test.literals = node.forms;
        test.exact = true;
        return test;
    case QueryNode::Kind::Wildcard:
        if (node.path || node.caseSensitive)
            return std::nullopt;
        if (std::optional<std::vector<std::u16string>> extensions = StarExtensions(node.patterns))
            return ExtensionTest(node, *extensions);
        for (const GlobPattern& pattern : node.patterns)
            test.literals.push_back(LongestLiteral(pattern));
        return AllNonEmpty(test.literals) ? std::optional<Test>(std::move(test)) : std::nullopt;
    case QueryNode::Kind::Regex:
        test.literals.push_back(RequiredLiteral(node.forms[0]));
        return AllNonEmpty(test.literals) ? std::optional<Test>(std::move(test)) : std::nullopt;
    case QueryNode::Kind::Ext:
        if (node.caseSensitive)
            return std::nullopt;
        return ExtensionTest(node, node.extensions);
    case QueryNode::Kind::Size:
    case QueryNode::Kind::Modified:
        test.range = &node;
        test.exact = true;
        return test;
    case QueryNode::Kind::Or: {
        // ext:pdf|ext:txt is ext:pdf;txt.
        if (std::all_of(node.children.begin(), node.children.end(), [](const QueryNode& child) {
                return child.kind == QueryNode::Kind::Ext && !child.caseSensitive;
            }))
        {
            std::vector<std::u16string> extensions;
            for (const QueryNode& child : node.children)
                extensions.insert(extensions.end(), child.extensions.begin(), child.extensions.end());
            return ExtensionTest(node, extensions);
        }
        test.exact = true;
        for (const QueryNode& child : node.children)
        {
            std::vector<Test> alternatives;
            CollectTests(child, pathTerms, alternatives);
            std::optional<Test> best = BestTextTest(std::move(alternatives));
            if (!best || test.literals.size() + best->literals.size() > QueryPrefilter::kMaxLiterals)
                return std::nullopt;
            test.exact = test.exact && best->exact && best->node == &child;
            test.literals.insert(test.literals.end(), best->literals.begin(), best->literals.end());
        }
        return test;
    }
    default:
        return std::nullopt;
    }
}
} // namespace

// The test taken, as the prefilter keeps it.
struct QueryPrefilter::Choice
{
    const Test& test;
    const QueryNode& tree;
};

QueryPrefilter::QueryPrefilter(const QueryNode& tree, const PathTermAnswers& pathTerms, BYTE* const* sample,
                               DWORD count, DWORD parentOffset)
{
    std::vector<Test> tests;
    CollectTests(tree, pathTerms, tests);
    tests.erase(std::remove_if(tests.begin(), tests.end(),
                               [](const Test& test) {
                                   return !test.bySuffixes && test.literals.size() > kMaxLiterals;
                               }),
                tests.end());
    if (tests.empty())
        return;
    size_t chosen = 0;
    if (tests.size() > 1)
    {
        // Passes over the sample, times two, plus one for a test of texts: the cheaper
        // kind wins a tie.
        const bool folders = parentOffset == kFolderParentOffset;
        size_t fewest = ~size_t{0};
        for (size_t i = 0; i < tests.size(); ++i)
        {
            Install({tests[i], tree});
            size_t passes = tests[i].OfTexts() ? 1 : 0;
            const DWORD runs = std::min<DWORD>(kSampleRuns, (count + kSampleRun - 1) / kSampleRun);
            for (DWORD run = 0; run < runs; ++run)
            {
                const DWORD begin = static_cast<DWORD>(ULONGLONG{count} * run / runs);
                const DWORD end = std::min(count, begin + kSampleRun);
                for (DWORD at = begin; at < end; ++at)
                    passes += 2 * Passes(NodeView{sample[at] + parentOffset}, folders, /*padded=*/false);
            }
            if (passes < fewest)
            {
                fewest = passes;
                chosen = i;
            }
        }
    }
    Install({tests[chosen], tree});
}

QueryPrefilter::~QueryPrefilter() = default;

void QueryPrefilter::Install(const Choice& choice)
{
    const Test& test = choice.test;
    m_matchers.clear();
    m_literals.clear();
    m_suffixes.reset();
    if (test.bySuffixes)
        m_suffixes.emplace(test.extensions);
    else
    {
        m_matchers.reserve(test.literals.size());
        for (const std::u16string& literal : test.literals)
        {
            m_literals.push_back(literal);
            m_matchers.emplace_back(m_literals.back().c_str());
        }
    }
    m_byRuns = std::all_of(m_matchers.begin(), m_matchers.end(),
                           [](const NameMatcher& matcher) { return matcher.MatchesRuns(); });
    m_folders = test.folders;
    m_range = test.range;
    m_kind = m_folders != nullptr    ? Kind::Folders
             : m_range != nullptr    ? Kind::Range
             : m_suffixes.has_value() ? Kind::Suffixes
                                      : Kind::Texts;
    m_decides = test.exact && test.node == &choice.tree;
    m_proves = test.exact ? test.node : nullptr;
    const QueryNode::Kind kind = test.node->kind;
    m_filters = (kind == QueryNode::Kind::Wildcard && test.node->patterns.size() == 1) ||
                        kind == QueryNode::Kind::Regex
                    ? test.node
                    : nullptr;
}

namespace
{
// The entries of [begin, end) for which pass(node) holds, written to `out`.
template <typename Pass>
DWORD CollectEach(BYTE* const* entries, DWORD begin, DWORD end, DWORD parentOffset, const Pass& pass, BYTE** out)
{
    DWORD found = 0;
    for (DWORD i = begin; i < end; ++i)
    {
        if (i + kRecordPrefetchDistance < end)
            PrefetchRecord(entries[i + kRecordPrefetchDistance]);
        BYTE* const entry = entries[i];
        out[found] = entry;
        found += pass(NodeView{entry + parentOffset}) ? 1 : 0;
    }
    return found;
}
} // namespace

DWORD QueryPrefilter::Collect(BYTE* const* entries, DWORD begin, DWORD end, DWORD parentOffset, bool folder,
                              bool padded, const std::vector<DWORD>* runStarts, std::vector<BYTE*>& scratch,
                              BYTE** out) const
{
    switch (m_kind)
    {
    case Kind::None:
        std::copy(entries + begin, entries + end, out);
        return end - begin;
    case Kind::Folders:
        return CollectEach(entries, begin, end, parentOffset,
                           [this](NodeView node) { return m_folders->MayMatch(node); }, out);
    case Kind::Range:
        return CollectEach(entries, begin, end, parentOffset,
                           [this, folder](NodeView node) { return InRange(*m_range, node, folder); }, out);
    case Kind::Suffixes:
        return CollectEach(entries, begin, end, parentOffset,
                           [this](NodeView node) { return m_suffixes->MayMatch(node.Name(), node.NameLength()); }, out);
    case Kind::Texts:
        if (runStarts != nullptr && m_byRuns)
            return CollectRuns(entries, begin, end, parentOffset, *runStarts, scratch, out);
        return CollectEach(entries, begin, end, parentOffset,
                           [this, padded, folder](NodeView node) { return Passes(node, folder, padded); }, out);
    }
    return 0;
}

DWORD QueryPrefilter::CollectRuns(BYTE* const* entries, DWORD begin, DWORD end, DWORD parentOffset,
                                  const std::vector<DWORD>& runStarts, std::vector<BYTE*>& scratch,
                                  BYTE** out) const
{
    DWORD found = 0;
    ForEachRun(begin, end, runStarts, [&](DWORD from, DWORD to) {
        BYTE** const run = out + found;
        DWORD passed = m_matchers[0].MatchRun(entries + from, to - from, parentOffset, run);
        // Within a run the records lie in table order, so the texts' records merge by
        // address: the first text's, then each further one's joined to them.
        for (size_t k = 1; k < m_matchers.size(); ++k)
        {
            scratch.resize(size_t{2} * (to - from));
            BYTE** const more = scratch.data();
            const DWORD count = m_matchers[k].MatchRun(entries + from, to - from, parentOffset, more);
            if (count == 0)
                continue;
            BYTE** const merged = more + (to - from);
            BYTE** const last = std::set_union(run, run + passed, more, more + count, merged, std::less<const BYTE*>());
            passed = static_cast<DWORD>(last - merged);
            std::copy(merged, last, run);
        }
        found += passed;
    });
    return found;
}
} // namespace orva::engine

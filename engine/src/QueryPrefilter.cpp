// SPDX-License-Identifier: GPL-3.0-or-later
#include "QueryPrefilter.h"

#include "RegexLiteral.h"

#include <algorithm>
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
// answer for the record's folder. `exact`: passing it is matching `node`.
struct Test
{
    std::vector<std::u16string> literals;
    const PathTermFolders* folders = nullptr;
    const QueryNode* node = nullptr;
    bool exact = false;

    bool Passes(NodeView view, const std::vector<NameMatcher>& matchers) const
    {
        if (folders != nullptr)
            return folders->Bits(view.Parent(), view.Letter()) != 0;
        return std::any_of(matchers.begin(), matchers.end(), [&](const NameMatcher& matcher) {
            return matcher.Matches(view.Name(), view.NameLength());
        });
    }
};

bool AllNonEmpty(const std::vector<std::u16string>& texts)
{
    return !texts.empty() &&
           std::none_of(texts.begin(), texts.end(), [](const std::u16string& text) { return text.empty(); });
}

// The test a single term allows, if any.
std::optional<Test> TermTest(const QueryNode& node, const PathTermAnswers& pathTerms);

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
// longest (a path term's cannot join the others').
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
        if (test.folders == nullptr && (!best || shortest(test) > shortest(*best)))
            best = std::move(test);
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
            test.folders = pathTerms.at(&node).get();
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
        for (const GlobPattern& pattern : node.patterns)
            test.literals.push_back(LongestLiteral(pattern));
        return AllNonEmpty(test.literals) ? std::optional<Test>(std::move(test)) : std::nullopt;
    case QueryNode::Kind::Regex:
        test.literals.push_back(RequiredLiteral(node.forms[0]));
        return AllNonEmpty(test.literals) ? std::optional<Test>(std::move(test)) : std::nullopt;
    case QueryNode::Kind::Or: {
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

QueryPrefilter::QueryPrefilter(const QueryNode& tree, const PathTermAnswers& pathTerms, BYTE* const* sample,
                               DWORD count, DWORD parentOffset)
{
    std::vector<Test> tests;
    CollectTests(tree, pathTerms, tests);
    tests.erase(std::remove_if(tests.begin(), tests.end(),
                               [](const Test& test) { return test.literals.size() > kMaxLiterals; }),
                tests.end());
    if (tests.empty())
        return;
    size_t chosen = 0;
    if (tests.size() > 1)
    {
        // Passes over the sample, times two, plus one for a test of texts: the cheaper
        // kind wins a tie.
        size_t fewest = ~size_t{0};
        for (size_t i = 0; i < tests.size(); ++i)
        {
            Install(tests[i].literals, tests[i].folders, false);
            size_t passes = tests[i].folders == nullptr ? 1 : 0;
            const DWORD runs = std::min<DWORD>(kSampleRuns, (count + kSampleRun - 1) / kSampleRun);
            for (DWORD run = 0; run < runs; ++run)
            {
                const DWORD begin = static_cast<DWORD>(ULONGLONG{count} * run / runs);
                const DWORD end = std::min(count, begin + kSampleRun);
                for (DWORD at = begin; at < end; ++at)
                    passes += 2 * tests[i].Passes(NodeView{sample[at] + parentOffset}, m_matchers);
            }
            if (passes < fewest)
            {
                fewest = passes;
                chosen = i;
            }
        }
    }
    Install(tests[chosen].literals, tests[chosen].folders, tests[chosen].exact && tests[chosen].node == &tree);
}

QueryPrefilter::~QueryPrefilter() = default;

void QueryPrefilter::Install(const std::vector<std::u16string>& literals, const PathTermFolders* folders,
                             bool decides)
{
    m_matchers.clear();
    m_literals.clear();
    m_folders = folders;
    m_matchers.reserve(literals.size());
    for (const std::u16string& literal : literals)
    {
        m_literals.push_back(literal);
        m_matchers.emplace_back(m_literals.back().c_str());
    }
    m_decides = decides;
}
} // namespace orva::engine

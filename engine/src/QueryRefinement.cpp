// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a query can only narrow the last answer; see QueryRefinement.h.
#include "QueryRefinement.h"

#include "orva/OrvaService.h"
#include "platform/TextConversion.h"

#include <algorithm>
#include <new>
#include <span>

namespace orva::engine
{
namespace
{
// Bit 0 of a query's flag has no effect on its answer, nor has the order it is kept in.
int AnswerBits(int flag) { return flag & ~(1 | _QUERY_KEEP_SORT); }

std::u16string Folded(std::u16string_view text)
{
    std::u16string folded(text);
    for (char16_t& unit : folded)
        unit = FoldCaseSimple(unit);
    return folded;
}

// The terms an answer must meet all of: an AND's children, or the one term.
std::span<const QueryNode> AndTerms(const QueryNode& tree)
{
    if (tree.kind == QueryNode::Kind::And)
        return tree.children;
    return {&tree, 1};
}

bool IsNameText(const QueryNode& node) { return node.kind == QueryNode::Kind::Text && !node.path; }

// Whether every name that `newer` finds holds `older`: each form of `newer` contains a
// form of `older`.
bool Implies(const QueryNode& newer, const QueryNode& older)
{
    if (!IsNameText(newer) || newer.caseSensitive != older.caseSensitive)
        return false;
    const auto fold = [&older](const std::u16string& text) {
        return older.caseSensitive ? text : Folded(text);
    };
    return std::all_of(newer.forms.begin(), newer.forms.end(), [&](const std::u16string& newForm) {
        const std::u16string haystack = fold(newForm);
        return std::any_of(older.forms.begin(), older.forms.end(), [&](const std::u16string& oldForm) {
            return haystack.find(fold(oldForm)) != std::u16string::npos;
        });
    });
}
} // namespace

void QueryRefinement::Forget()
{
    m_kind = Kind::None;
    m_folded.clear();
    m_tree.reset();
}

void QueryRefinement::RememberKeyword(LPCWSTR keyword, int flag)
{
    Forget();
    try
    {
        m_folded = Folded(keyword);
    }
    catch (const std::bad_alloc&)
    {
        return;
    }
    m_flag = AnswerBits(flag);
    m_kind = Kind::Keyword;
}

void QueryRefinement::RememberQuery(const QueryNode& tree, int flag)
{
    Forget();
    const std::span<const QueryNode> terms = AndTerms(tree);
    // Only an AND of plain name texts is ever narrowed; nothing else is worth keeping.
    if (terms.empty() || !std::all_of(terms.begin(), terms.end(), IsNameText))
        return;
    try
    {
        m_tree = tree;
    }
    catch (const std::bad_alloc&)
    {
        m_tree.reset();
        return;
    }
    m_flag = AnswerBits(flag);
    m_kind = Kind::Query;
}

// Without memory for the folded texts the answer is false: the query rescans.
bool QueryRefinement::NarrowsKeyword(LPCWSTR keyword, int flag) const
{
    if (m_kind != Kind::Keyword || AnswerBits(flag) != m_flag)
        return false;
    try
    {
        return Folded(keyword).find(m_folded) != std::u16string::npos;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

bool QueryRefinement::NarrowsQuery(const QueryNode& tree, int flag) const
{
    if (m_kind != Kind::Query || AnswerBits(flag) != m_flag)
        return false;
    const std::span<const QueryNode> newTerms = AndTerms(tree);
    const std::span<const QueryNode> oldTerms = AndTerms(*m_tree);
    try
    {
        return std::all_of(oldTerms.begin(), oldTerms.end(), [&](const QueryNode& older) {
            return std::any_of(newTerms.begin(), newTerms.end(),
                               [&older](const QueryNode& newer) { return Implies(newer, older); });
        });
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}
} // namespace orva::engine

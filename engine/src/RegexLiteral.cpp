// SPDX-License-Identifier: GPL-3.0-or-later
#include "RegexLiteral.h"

#include <optional>

namespace orva::engine
{
namespace
{
constexpr size_t npos = std::u16string_view::npos;

bool IsAsciiAlnum(char16_t c) { return (c >= u'0' && c <= u'9') || ((c | 0x20) >= u'a' && (c | 0x20) <= u'z'); }

// Escapes that stand for no character of the subject or for a class of them: they end a
// run and are read without arguments.
bool IsClassOrAnchorEscape(char16_t c) { return std::u16string_view(u"dDwWsShHvVRXbBAzZGK").find(c) != npos; }

// The place after the class that starts at `at` ('['), or npos.
size_t SkipClass(std::u16string_view text, size_t at)
{
    size_t i = at + 1;
    if (i < text.size() && text[i] == u'^')
        ++i;
    if (i < text.size() && text[i] == u']')
        ++i;
    while (i < text.size())
    {
        if (text[i] == u'\\')
            i += 2;
        else if (text[i] == u'[' && i + 1 < text.size() && text[i + 1] == u':')
        {
            const size_t close = text.find(u":]", i + 2);
            if (close == npos)
                return npos;
            i = close + 2;
        }
        else if (text[i] == u']')
            return i + 1;
        else
            ++i;
    }
    return npos;
}

// The place after the group that starts at `at` ('('), or npos.
size_t SkipGroup(std::u16string_view text, size_t at)
{
    int depth = 0;
    for (size_t i = at; i < text.size();)
    {
        if (text[i] == u'\\')
            i += 2;
        else if (text[i] == u'[')
        {
            i = SkipClass(text, i);
            if (i == npos)
                return npos;
        }
        else
        {
            depth += text[i] == u'(' ? 1 : text[i] == u')' ? -1 : 0;
            ++i;
            if (depth == 0)
                return i;
        }
    }
    return npos;
}

class Reader
{
public:
    explicit Reader(std::u16string_view text) : m_text(text) {}

    std::u16string Longest()
    {
        while (m_at < m_text.size())
        {
            if (!Step())
                return {};
        }
        EndRun();
        return m_best;
    }

private:
    // One atom and its quantifier; false when the expression cannot be read safely.
    bool Step()
    {
        const char16_t c = m_text[m_at];
        if (c == u'|' || c == u')')
            return false;
        if (c == u'(')
        {
            if (m_at + 1 < m_text.size() && m_text[m_at + 1] == u'?')
                return false;
            EndRun();
            m_at = SkipGroup(m_text, m_at);
            return m_at != npos && Quantifier(std::nullopt);
        }
        if (c == u'[')
        {
            EndRun();
            m_at = SkipClass(m_text, m_at);
            return m_at != npos && Quantifier(std::nullopt);
        }
        if (c == u'\\')
            return Escape();
        ++m_at;
        if (c == u'.' || c == u'^' || c == u'$' || c == u']' || c == u'}' || c >= 0x80)
        {
            EndRun();
            return Quantifier(std::nullopt);
        }
        if (c == u'?' || c == u'*' || c == u'+' || c == u'{')
        {
            --m_at;
            return Quantifier(std::nullopt);
        }
        return Quantifier(c);
    }

    bool Escape()
    {
        if (m_at + 1 >= m_text.size())
            return false;
        const char16_t c = m_text[m_at + 1];
        m_at += 2;
        if (IsAsciiAlnum(c))
        {
            if (!IsClassOrAnchorEscape(c))
                return false;
            EndRun();
            return Quantifier(std::nullopt);
        }
        if (c >= 0x80)
        {
            EndRun();
            return Quantifier(std::nullopt);
        }
        return Quantifier(c);
    }

    // The quantifier after an atom (`atom`: its character when it is one ASCII character
    // of the run): the character stays in the run unless the atom may be absent, and a
    // repeated atom ends the run.
    bool Quantifier(std::optional<char16_t> atom)
    {
        const char16_t q = m_at < m_text.size() ? m_text[m_at] : u'\0';
        if (q == u'*' || q == u'?' || q == u'+')
        {
            if (atom && q == u'+')
                m_run += *atom;
            EndRun();
            ++m_at;
            if (m_at < m_text.size() && (m_text[m_at] == u'?' || m_text[m_at] == u'+'))
                ++m_at;
            return true;
        }
        if (q == u'{')
        {
            const size_t close = m_text.find(u'}', m_at);
            if (close == npos)
                return false;
            const bool maybeAbsent = m_at + 1 < m_text.size() && (m_text[m_at + 1] == u'0' || m_text[m_at + 1] == u',');
            if (atom && !maybeAbsent)
                m_run += *atom;
            EndRun();
            m_at = close + 1;
            if (m_at < m_text.size() && (m_text[m_at] == u'?' || m_text[m_at] == u'+'))
                ++m_at;
            return true;
        }
        if (atom)
            m_run += *atom;
        return true;
    }

    void EndRun()
    {
        if (m_run.size() >= m_best.size())
            m_best = m_run;
        m_run.clear();
    }

    std::u16string_view m_text;
    size_t m_at = 0;
    std::u16string m_run;
    std::u16string m_best;
};
} // namespace

std::u16string RequiredLiteral(std::u16string_view expression) { return Reader(expression).Longest(); }
} // namespace orva::engine

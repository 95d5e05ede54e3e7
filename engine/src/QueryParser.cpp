// SPDX-License-Identifier: GPL-3.0-or-later
#include "QueryParser.h"

#include "platform/Paths.h"
#include "platform/TextConversion.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <utf8proc.h>

#include <cstdlib>
#include <utility>

namespace orva::engine
{
namespace
{
// Groups, negations and filters nest at most this deep: far beyond what anyone types, and
// the parse and the matcher recurse once per level, so a query of a million '(' cannot
// use up the stack.
constexpr int kMaxNesting = 100;

// Besides ASCII whitespace, the ideographic space U+3000 also separates terms, so a query typed
// with a full-width space splits there too.
bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\u3000'; }
// Only ASCII letters can spell a filter name; FilterName stops at the first other unit, so "é:x"
// is never a filter.
bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// The text in Unicode normal form C or D (the text itself when it cannot be converted).
std::u16string Normalized(const std::u16string& text, bool decomposed)
{
    // utf8proc works on UTF-8, so the text is converted both ways; the converted buffer is
    // allocated by utf8proc and must be released with std::free below.
    const std::string utf8 = orva::platform::ToUtf8(text);
    utf8proc_uint8_t* converted = decomposed ? utf8proc_NFD(reinterpret_cast<const utf8proc_uint8_t*>(utf8.c_str()))
                                             : utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(utf8.c_str()));
    // A text utf8proc refuses is kept as typed, so normalization never makes the parse fail.
    if (converted == nullptr)
        return text;
    std::u16string result = orva::platform::ToUtf16(reinterpret_cast<const char*>(converted));
    std::free(converted);
    return result;
}

// The composed form, then the decomposed one when it differs.
std::vector<std::u16string> BothForms(const std::u16string& text)
{
    // The composed form always comes first: "é" typed as U+00E9 gives the forms "é" and "e"
    // followed by U+0301, while a plain ASCII word gives a single form.
    std::vector<std::u16string> forms{Normalized(text, false)};
    std::u16string decomposed = Normalized(text, true);
    if (decomposed != forms[0])
        forms.push_back(std::move(decomposed));
    return forms;
}

// The literal text of a word with its wildcards: each unit and whether it was quoted.
struct Word
{
    // units and quoted run in parallel, one flag per unit, so Glob can tell a quoted '*' (a
    // literal star) from a wildcard.
    std::u16string units;
    std::vector<bool> quoted;
    bool wild = false;
    bool path = false;

    void Append(char16_t c, bool isQuoted)
    {
        // Any separator, quoted or not, makes the word a path term, and '/' is stored as '\', so
        // "docs/2024" is kept as "docs\2024".
        path = path || c == u'\\' || c == u'/';
        units += c == u'/' ? u'\\' : c;
        quoted.push_back(isQuoted);
    }
};

// A recursive descent over the null-terminated UTF-16 query. m_at is the index of the next unit to
// read, and the first error is written into the caller's QueryError.
class Parser
{
public:
    Parser(const char16_t* query, QueryError& error) : m_query(query), m_error(error) {}

    // A query of whitespace alone is the empty query: everything.
    bool Parse(QueryNode& tree)
    {
        SkipSpaces();
        if (AtEnd())
        {
            tree = QueryNode{};
            return true;
        }
        if (!ParseAnd(tree))
            return false;
        if (m_query[m_at] == u')')
            return Fail(QueryErrorCode::UnexpectedParenthesis, m_at);
        return true;
    }

private:
    char16_t Peek() const { return m_query[m_at]; }
    bool AtEnd() const { return m_query[m_at] == u'\0'; }
    void SkipSpaces()
    {
        while (IsSpace(Peek()))
            ++m_at;
    }
    // Where a term cannot start: the end, whitespace, '|', or a ')' closing a group.
    bool AtTermEnd() const
    {
        const char16_t c = Peek();
        // At top level, where m_depth is 0, a ')' does not end a term: "foo)" is read as the
        // single word "foo)".
        return c == u'\0' || IsSpace(c) || c == u'|' || (c == u')' && m_depth > 0);
    }

    // Returns false so a caller can write "return Fail(...)". Each caller returns at once when a
    // callee fails, so the error recorded is the first one met.
    bool Fail(QueryErrorCode code, size_t position, std::u16string detail = {})
    {
        m_error.code = code;
        m_error.position = static_cast<DWORD>(position);
        m_error.detail = std::move(detail);
        return false;
    }

    // Terms side by side are ANDed. "()" fails with MissingTerm at the ')', and a lone child
    // replaces the And node, so "a" becomes a Text node rather than an And holding one child.
    bool ParseAnd(QueryNode& node)
    {
        node = QueryNode{};
        node.kind = QueryNode::Kind::And;
        for (;;)
        {
            SkipSpaces();
            // Outside any group, a ')' where a term should start is an error. Inside a group it
            // ends the group, and ParseNested then consumes it.
            if (Peek() == u')' && m_depth == 0)
                return Fail(QueryErrorCode::UnexpectedParenthesis, m_at);
            if (AtEnd() || Peek() == u')')
                break;
            QueryNode child;
            if (!ParseEither(child))
                return false;
            node.children.push_back(std::move(child));
        }
        if (node.children.empty())
            return Fail(QueryErrorCode::MissingTerm, m_at);
        if (node.children.size() == 1)
            node = QueryNode(std::move(node.children[0]));
        return true;
    }

    // '|' binds tighter than juxtaposition, so "a b|c" is And(a, Or(b, c)). Chains are flattened,
    // so "a|b|c", like "(x|y)|z", gives a single Or whose children are all the alternatives.
    bool ParseEither(QueryNode& node)
    {
        if (!ParseUnary(node))
            return false;
        for (;;)
        {
            const size_t before = m_at;
            SkipSpaces();
            if (Peek() != u'|')
            {
                // The spaces skipped while looking for '|' are given back, leaving m_at where
                // ParseUnary alone would have left it.
                m_at = before;
                return true;
            }
            ++m_at;
            SkipSpaces();
            QueryNode other;
            if (!ParseUnary(other))
                return false;
            if (node.kind != QueryNode::Kind::Or)
            {
                QueryNode either;
                either.kind = QueryNode::Kind::Or;
                either.children.push_back(std::move(node));
                node = std::move(either);
            }
            node.children.push_back(std::move(other));
        }
    }

    // Every '!', group and filter value passes through here, so m_nesting bounds the recursion. A
    // word under 99 '!' still parses; under 100 '!', the 101st call fails with NestedTooDeep.
    bool ParseUnary(QueryNode& node)
    {
        if (m_nesting >= kMaxNesting)
            return Fail(QueryErrorCode::NestedTooDeep, m_at);
        ++m_nesting;
        const bool parsed = ParseNested(node);
        --m_nesting;
        return parsed;
    }

    bool ParseNested(QueryNode& node)
    {
        // '!' negates only the next unary, and no space may follow it: "!a b" is And(Not(a), b),
        // and "! a" fails with MissingTerm.
        if (Peek() == u'!')
        {
            ++m_at;
            node = QueryNode{};
            node.kind = QueryNode::Kind::Not;
            node.children.emplace_back();
            return ParseUnary(node.children[0]);
        }
        if (Peek() == u'(')
        {
            // The opening position is kept so that "(a b", where ParseAnd stops at the end of the
            // query, reports UnclosedParenthesis at the '('.
            const size_t open = m_at++;
            ++m_depth;
            if (!ParseAnd(node))
                return false;
            --m_depth;
            if (Peek() != u')')
                return Fail(QueryErrorCode::UnclosedParenthesis, open);
            ++m_at;
            return true;
        }
        if (AtTermEnd())
            return Fail(Peek() == u')' ? QueryErrorCode::UnexpectedParenthesis : QueryErrorCode::MissingTerm, m_at);
        return ParseTerm(node);
    }

    // A filter's name at the current place ("ext" of "ext:pdf"), or empty.
    std::u16string FilterName() const
    {
        size_t end = m_at;
        while (IsAsciiLetter(m_query[end]))
            ++end;
        // At least two letters are required, so a drive such as "C:\docs" stays an ordinary path
        // word instead of being read as a filter.
        if (m_query[end] != u':' || end - m_at < 2)
            return {};
        std::u16string name(m_query + m_at, m_query + end);
        for (char16_t& c : name)
            c = static_cast<char16_t>(c | 0x20);
        return name;
    }

    bool ParseTerm(QueryNode& node)
    {
        const std::u16string filter = FilterName();
        if (filter.empty())
            return ParseText(node);
        const size_t start = m_at;
        // Skips the filter's name and its ':'.
        m_at += filter.size() + 1;
        if (filter == u"case")
        {
            // "case: a" fails here because a space follows the colon. "case:(a b)" marks the whole
            // group, since MakeCaseSensitive flags every descendant.
            if (AtTermEnd())
                return Fail(QueryErrorCode::MissingValue, start);
            if (!ParseUnary(node))
                return false;
            MakeCaseSensitive(node);
            return true;
        }
        // "file:" alone is only the kind test, while "folder:foo" becomes And(IsFolder, foo).
        if (filter == u"file" || filter == u"folder")
            return ParseKind(node, filter == u"folder");
        if (filter == u"ext")
            return ParseExtensions(node, start);
        if (filter == u"regex")
            return ParseRegex(node, start);
        if (filter == u"size" || filter == u"dm")
            return ParseRange(node, start, filter == u"size");
        // Any other name of two or more letters followed by ':' is refused, so "note:x" is an
        // error rather than a word.
        return Fail(QueryErrorCode::UnknownFilter, start);
    }

    static void MakeCaseSensitive(QueryNode& node)
    {
        node.caseSensitive = true;
        for (QueryNode& child : node.children)
            MakeCaseSensitive(child);
    }

    bool ParseKind(QueryNode& node, bool folders)
    {
        QueryNode kind;
        kind.kind = QueryNode::Kind::IsFolder;
        kind.folders = folders;
        if (AtTermEnd())
        {
            node = std::move(kind);
            return true;
        }
        QueryNode rest;
        if (!ParseUnary(rest))
            return false;
        node = QueryNode{};
        node.kind = QueryNode::Kind::And;
        node.children.push_back(std::move(kind));
        node.children.push_back(std::move(rest));
        return true;
    }

    // The value is one word, so quotes are allowed. It is split on ';', each piece loses one
    // leading '.', and each piece adds its composed and decomposed forms. For example,
    // "ext:.pdf;;doc" gives "pdf" and "doc".
    bool ParseExtensions(QueryNode& node, size_t start)
    {
        Word word;
        if (!ReadWord(word))
            return false;
        node = QueryNode{};
        node.kind = QueryNode::Kind::Ext;
        std::u16string current;
        // The loop runs one step past the end so that the last piece is flushed like the others.
        for (size_t i = 0; i <= word.units.size(); ++i)
        {
            if (i < word.units.size() && word.units[i] != u';')
            {
                current += word.units[i];
                continue;
            }
            if (!current.empty() && current[0] == u'.')
                current.erase(0, 1);
            if (!current.empty())
            {
                for (std::u16string& form : BothForms(current))
                    node.extensions.push_back(std::move(form));
            }
            current.clear();
        }
        // "ext:;" or "ext:." leaves no extension, and the error points at the filter's name.
        if (node.extensions.empty())
            return Fail(QueryErrorCode::MissingValue, start);
        return true;
    }

    bool ParseRange(QueryNode& node, size_t start, bool size)
    {
        const size_t valueStart = m_at;
        while (!AtTermEnd())
            ++m_at;
        if (m_at == valueStart)
            return Fail(QueryErrorCode::MissingValue, start);
        const std::u16string_view value(m_query + valueStart, m_at - valueStart);
        node = QueryNode{};
        node.kind = size ? QueryNode::Kind::Size : QueryNode::Kind::Modified;
        size_t errorAt = 0;
        // errorAt is an offset inside the value; adding valueStart turns it into a position in the
        // query.
        if (size ? ParseSizeRange(value, node.sizes, errorAt) : ParseDateRange(value, node.dates, errorAt))
            return true;
        return Fail(size ? QueryErrorCode::BadSize : QueryErrorCode::BadDate, valueStart + errorAt);
    }

    // A word: text and quoted parts up to the term's end.
    bool ReadWord(Word& word)
    {
        // Quoted and unquoted parts join into one word, so ab"c d"e reads as "abc de". Only
        // unquoted '*' and '?' make the word wild.
        while (!AtTermEnd())
        {
            if (Peek() == u'"')
            {
                std::u16string quoted;
                if (!ReadQuoted(quoted))
                    return false;
                for (char16_t c : quoted)
                    word.Append(c, /*quoted=*/true);
                continue;
            }
            const char16_t c = m_query[m_at++];
            word.wild = word.wild || c == u'*' || c == u'?';
            word.Append(c, /*quoted=*/false);
        }
        return true;
    }

    bool ParseText(QueryNode& node)
    {
        const size_t start = m_at;
        Word word;
        if (!ReadWord(word))
            return false;
        node = QueryNode{};
        node.path = word.path;
        if (word.units.empty())
        {
            // "" finds what the empty keyword finds: everything.
            node.kind = QueryNode::Kind::And;
            // The two quotes of "" were consumed, so m_at has moved past start and the term
            // becomes an And with no children.
            return m_at > start || Fail(QueryErrorCode::MissingTerm, start);
        }
        if (!word.wild)
        {
            node.kind = QueryNode::Kind::Text;
            node.forms = BothForms(word.units);
            return true;
        }
        node.kind = QueryNode::Kind::Wildcard;
        for (bool decomposed : {false, true})
        {
            GlobPattern pattern = Glob(word, decomposed);
            // The decomposed pattern is kept only when it differs. The sizes are compared first
            // because SameGlob indexes b by the size of a.
            if (!decomposed || !(pattern.size() == node.patterns[0].size() && SameGlob(pattern, node.patterns[0])))
                node.patterns.push_back(std::move(pattern));
        }
        return true;
    }

    static bool SameGlob(const GlobPattern& a, const GlobPattern& b)
    {
        for (size_t i = 0; i < a.size(); ++i)
        {
            if (a[i].kind != b[i].kind || a[i].text != b[i].text)
                return false;
        }
        return true;
    }

    static GlobPattern Glob(const Word& word, bool decomposed)
    {
        GlobPattern pattern;
        std::u16string literal;
        const auto flush = [&] {
            if (!literal.empty())
                pattern.push_back({GlobPart::Kind::Literal, Normalized(literal, decomposed)});
            literal.clear();
        };
        for (size_t i = 0; i < word.units.size(); ++i)
        {
            const char16_t c = word.units[i];
            // For example, a*"*"b gives Literal "a", Star, Literal "*b": the quoted star joins the
            // next literal piece, and each piece is normalized as a whole.
            if (!word.quoted[i] && (c == u'*' || c == u'?'))
            {
                flush();
                pattern.push_back({c == u'*' ? GlobPart::Kind::Star : GlobPart::Kind::One, {}});
            }
            else
            {
                literal += c;
            }
        }
        flush();
        return pattern;
    }

    // The expression: a quoted string, or the rest of the word, where '|' and
    // parentheses belong to it and a ')' beyond its own closes the group around it.
    bool ParseRegex(QueryNode& node, size_t start)
    {
        std::u16string source;
        const size_t sourceStart = m_at;
        if (Peek() == u'"')
        {
            if (!ReadQuoted(source))
                return false;
        }
        else
        {
            int parentheses = 0;
            bool inClass = false;
            while (!AtEnd() && !IsSpace(Peek()))
            {
                const char16_t c = Peek();
                // A ')' closes the enclosing group only when no parenthesis of the expression is
                // still open. So "(regex:a(b)c)" yields the source "a(b)c", and the last ')'
                // closes the group.
                if (c == u')' && !inClass && parentheses == 0 && m_depth > 0)
                    break;
                // An escaped unit is copied together with its backslash and not interpreted, so
                // "\)" and "\[" change neither the parenthesis count nor the class state.
                if (c == u'\\' && m_query[m_at + 1] != u'\0')
                {
                    source += c;
                    ++m_at;
                }
                else if (c == u'[')
                    inClass = true;
                else if (c == u']')
                    inClass = false;
                else if (c == u'(' && !inClass)
                    ++parentheses;
                else if (c == u')' && !inClass)
                    --parentheses;
                source += m_query[m_at++];
            }
        }
        if (source.empty())
            return Fail(QueryErrorCode::MissingValue, start);
        node = QueryNode{};
        node.kind = QueryNode::Kind::Regex;
        // regexStart points at the expression's first unit, one past the opening quote when the
        // expression is quoted, so compile errors can be placed in the query.
        return CompileRegex(node, source, sourceStart + (m_query[sourceStart] == u'"' ? 1 : 0));
    }

    // A double-quoted text at the current place ("" inside is one quote).
    bool ReadQuoted(std::u16string& text)
    {
        const size_t quote = m_at++;
        for (;;)
        {
            if (AtEnd())
                return Fail(QueryErrorCode::UnclosedQuote, quote);
            const char16_t c = m_query[m_at++];
            if (c == u'"')
            {
                if (Peek() != u'"')
                    return true;
                // A doubled quote adds one '"' and the reading continues, so "a""b" reads as a"b.
                ++m_at;
            }
            text += c;
        }
    }

    // Kept as source here: the expression is compiled once the tree is whole, since a
    // case: around it decides its options.
    bool CompileRegex(QueryNode& node, const std::u16string& source, size_t sourceStart)
    {
        node.forms = {source};
        node.regexStart = sourceStart;
        return true;
    }

public:
    // Runs after the whole parse and stops at the first expression that fails to compile. Regex
    // nodes have no children here, so the walk ends at them.
    bool CompileIn(QueryNode& node)
    {
        if (node.kind == QueryNode::Kind::Regex)
            return Compile(node);
        for (QueryNode& child : node.children)
        {
            if (!CompileIn(child))
                return false;
        }
        return true;
    }

private:
    bool Compile(QueryNode& node)
    {
        const std::string pattern = orva::platform::ToUtf8(node.forms[0]);
        // PCRE2_UTF and PCRE2_UCP make classes and case work on Unicode characters.
        // PCRE2_MATCH_INVALID_UTF lets names that are not valid UTF-8 be searched instead of being
        // rejected.
        uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
        if (!node.caseSensitive)
            options |= PCRE2_CASELESS;
        int code = 0;
        PCRE2_SIZE offset = 0;
        pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                                             &code, &offset, nullptr);
        if (compiled == nullptr)
        {
            // A message longer than the buffer is cut off by the library.
            PCRE2_UCHAR message[256];
            pcre2_get_error_message(code, message, sizeof message);
            // The library counts bytes of the UTF-8 expression; the error counts units.
            const size_t units = orva::platform::ToUtf16(pattern.substr(0, std::min(offset, pattern.size()))).size();
            return Fail(QueryErrorCode::BadRegex, node.regexStart + units,
                        orva::platform::ToUtf16(reinterpret_cast<const char*>(message)));
        }
        // The result is not checked: when JIT compilation fails, pcre2_match still runs the
        // compiled pattern without it.
        pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);
        // pcre2_code_free serves as the deleter, so every copy of the node shares one compiled
        // expression, which is freed with the last of them.
        node.regex = std::shared_ptr<pcre2_real_code_8>(compiled, pcre2_code_free);
        return true;
    }

    // The query must end with '\0'. Every look-ahead, such as m_query[m_at + 1] in ParseRegex or
    // the scan in FilterName, stops on it.
    const char16_t* m_query;
    QueryError& m_error;
    size_t m_at = 0;
    int m_depth = 0;   // open parentheses around the place
    int m_nesting = 0; // ParseUnary calls under way
};
} // namespace

std::u16string LongestLiteral(const GlobPattern& pattern)
{
    std::u16string longest;
    for (const GlobPart& part : pattern)
    {
        // On ties the first piece wins because of the strict '>', and a pattern without literals,
        // such as "*?", gives an empty text.
        if (part.kind == GlobPart::Kind::Literal && part.text.size() > longest.size())
            longest = part.text;
    }
    return longest;
}

bool ParseQuery(const char16_t* query, QueryNode& tree, QueryError& error)
{
    // The error is reset first, so after a successful parse the caller finds a default QueryError.
    error = QueryError{};
    Parser parser(query, error);
    return parser.Parse(tree) && parser.CompileIn(tree);
}
} // namespace orva::engine

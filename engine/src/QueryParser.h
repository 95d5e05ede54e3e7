// SPDX-License-Identifier: GPL-3.0-or-later
// QueryParser: the search language, from the text a user typed to a tree of terms.
//
// Grammar (whitespace outside double quotes separates terms; OR binds tighter than
// the AND of whitespace, as in "report 2024|2025" = report AND (2024 OR 2025)):
//
//   query  := and
//   and    := either { whitespace either }
//   either := unary { '|' unary }            (spaces around '|' are allowed)
//   unary  := '!' unary | '(' and ')' | term
//   term   := filter | text
//   filter := "ext:" list | "file:" [unary] | "folder:" [unary] | "case:" unary
//           | "size:" range | "dm:" range | "regex:" expression
//
// Text: characters up to whitespace, '|' or a ')' that closes a group; "double quoted"
// parts keep spaces and operators and take '*' and '?' literally ("" inside quotes is
// one quote). '(' and '!' in the middle of a word are literal, so "foo(1)" and "wow!"
// are words. An unquoted '*' or '?' makes the text a wildcard over the whole name; a
// '\' or '/' makes it match the full path ("C:\docs\2024\a.pdf"), '/' read as '\'.
// Every text is matched in both Unicode normal forms (composed and decomposed), so a
// name stored either way is found by a keyword typed either way.
//
// size: and dm: take a comparison or a range of sizes or dates (QueryRanges.h); a size
// filter finds files only, since folders have no size.
//
// A filter's name is letters then ':' at the start of a word; a single letter ("C:")
// is text, since it reads as a drive. regex: takes the rest of the word (or a quoted
// string) as a PCRE2 expression, including '|' and parentheses, up to whitespace or a
// ')' beyond its own; it is compiled (with the JIT) while parsing, so a bad expression
// is refused here with the library's own message.
//
// Example: `(jpg|png) !thumb` gives And(Or(Text "jpg", Text "png"), Not(Text "thumb")).
#pragma once

#include "QueryRanges.h"
#include "orva/QueryError.h"

#include <memory>
#include <string>
#include <vector>

struct pcre2_real_code_8;

namespace orva::engine
{
// One piece of a wildcard pattern: literal text, '*' (any run) or '?' (one character).
struct GlobPart
{
    enum class Kind
    {
        Literal,
        Star,
        One,
    };
    Kind kind;
    std::u16string text; // Literal only
};
using GlobPattern = std::vector<GlobPart>;

// The longest literal piece of a wildcard pattern (the first of equal ones): every name
// the pattern matches holds it. Empty when the pattern has no literal.
std::u16string LongestLiteral(const GlobPattern& pattern);

struct QueryNode
{
    enum class Kind
    {
        And,      // every child
        Or,       // some child
        Not,      // not the one child
        Text,     // a form is a substring of the name (`path`: of the full path)
        Wildcard, // a pattern matches the whole name (`path`: the full path)
        Ext,      // the name's extension (after its last '.') is one of `extensions`
        IsFolder, // the entry is a folder (`folders`) or a file
        Regex,    // the expression matches somewhere in the name
        Size,     // a file whose size lies in `sizes`
        Modified, // the last-write time lies in `dates`
    };
    Kind kind = Kind::And;
    std::vector<QueryNode> children;
    bool caseSensitive = false;
    bool path = false;
    bool folders = false;
    // Text: the text in its composed and (when different) decomposed form.
    std::vector<std::u16string> forms;
    // Wildcard: the pattern in both forms likewise.
    std::vector<GlobPattern> patterns;
    // Ext: the extensions without their dot, each in both forms.
    std::vector<std::u16string> extensions;
    // Size: bytes. Modified: FILETIME ticks, and the local calendar range they came from.
    ValueRange sizes;
    DateRange dates;
    // Regex: the expression (forms[0]), where it starts in the query, and the compiled
    // expression (JIT where the library has it).
    size_t regexStart = 0;
    std::shared_ptr<pcre2_real_code_8> regex;
};

// Parses `query` (zero-terminated). On success returns true and fills `tree`; on a
// malformed query returns false and fills `error` (position in UTF-16 units).
bool ParseQuery(const char16_t* query, QueryNode& tree, QueryError& error);
} // namespace orva::engine

// SPDX-License-Identifier: GPL-3.0-or-later
#include "QueryReference.h"

#include "platform/Paths.h"
#include "platform/TextConversion.h"
#include "platform/Time.h"

// pcre2.h picks its 8-bit functions from this width, so it must be defined before the include.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <vector>
#include <tuple>

namespace orva::enginetest
{
namespace
{
using orva::engine::GlobPart;
using orva::engine::GlobPattern;
using orva::engine::QueryNode;

// Folds each UTF-16 unit on its own, so the length never changes and offsets stay valid after
// folding.
std::u16string Fold(std::u16string text, bool fold)
{
    if (fold)
    {
        for (char16_t& c : text)
            c = FoldCaseSimple(c);
    }
    return text;
}

// A high surrogate followed by a low one counts as one character, so '?' consumes a whole
// supplementary character; a lone surrogate counts as one unit.
size_t CharLength(const std::u16string& text, size_t at)
{
    const bool pair = text[at] >= 0xD800 && text[at] <= 0xDBFF && at + 1 < text.size() && text[at + 1] >= 0xDC00 &&
                      text[at + 1] <= 0xDFFF;
    return pair ? 2 : 1;
}

// Part `part` of the pattern on, against the text from `at` on; '*' tries every split.
// `failed` remembers the (at, part) pairs that do not match, so that many stars take
// polynomial time, not exponential.
bool Glob(const std::u16string& text, size_t at, const GlobPattern& pattern, size_t part, bool fold,
          std::vector<bool>& failed)
{
    if (part == pattern.size())
        return at == text.size();
    // One memo cell per (position, part): positions run 0 to text.size() and parts 0 to
    // pattern.size(), so a 3-unit text and 2 parts need 4 * 3 = 12 cells.
    const size_t seen = at * (pattern.size() + 1) + part;
    if (failed[seen])
        return false;
    const GlobPart& piece = pattern[part];
    bool matched = false;
    switch (piece.kind)
    {
    case GlobPart::Kind::Star:
        // The split may equal `at` (an empty run) or text.size() (the star takes the rest).
        for (size_t split = at; split <= text.size() && !matched; ++split)
            matched = Glob(text, split, pattern, part + 1, fold, failed);
        break;
    case GlobPart::Kind::One:
        matched = at < text.size() && Glob(text, at + CharLength(text, at), pattern, part + 1, fold, failed);
        break;
    case GlobPart::Kind::Literal:
        // The caller has already folded the text, so only the literal needs folding here; a
        // literal running past the end of the text compares unequal.
        matched = text.compare(at, piece.text.size(), Fold(piece.text, fold)) == 0 &&
                  Glob(text, at + piece.text.size(), pattern, part + 1, fold, failed);
        break;
    }
    // A success is also stored as "not failed", so only failures cut later retries short.
    failed[seen] = !matched;
    return matched;
}

bool Glob(const std::u16string& text, const GlobPattern& pattern, bool fold)
{
    std::vector<bool> failed((text.size() + 1) * (pattern.size() + 1));
    return Glob(text, 0, pattern, 0, fold, failed);
}

bool Regex(const QueryNode& node, const std::u16string& name)
{
    // Only the first form is used, and the expression runs on the bare name, never on the path.
    const std::string pattern = orva::platform::ToUtf8(node.forms[0]);
    const std::string subject = orva::platform::ToUtf8(name);
    int error = 0;
    PCRE2_SIZE offset = 0;
    // PCRE2_UCP gives classes such as \w their Unicode meaning; PCRE2_MATCH_INVALID_UTF lets a
    // subject that is not valid UTF-8 be searched rather than refused.
    uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | (node.caseSensitive ? 0 : PCRE2_CASELESS);
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error, &offset, nullptr);
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    const int result = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                                   PCRE2_NO_JIT, data, nullptr);
    pcre2_match_data_free(data);
    pcre2_code_free(code);
    // Any negative result, whether no match or a matching error, counts as no match.
    return result >= 0;
}

auto Fields(const SYSTEMTIME& t)
{
    // Tuples compare field by field from year down to milliseconds, so one comparison orders two
    // calendar times.
    return std::tuple(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
}

// The entry's time as the date column shows it, within [from, until) of local fields.
bool InDates(const orva::engine::DateRange& dates, ULONGLONG time)
{
    // A FILETIME is the 64-bit tick count split into its low and high halves.
    const FILETIME fileTime{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
    SYSTEMTIME universal{};
    SYSTEMTIME local{};
    // A time of 0 means unknown and never falls inside a range, open or not.
    if (time == 0 || !FileTimeToSystemTime(&fileTime, &universal) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local))
        return false;
    // A year of 0 leaves that end open. Example: from 2020-01-01 00:00 until 2021-01-01 00:00
    // takes local 2020-12-31 23:59 and drops 2021-01-01 00:00.
    return (dates.from.wYear == 0 || Fields(local) >= Fields(dates.from)) &&
           (dates.until.wYear == 0 || Fields(local) < Fields(dates.until));
}
} // namespace

bool ReferenceMatches(const QueryNode& node, const ReferenceEntry& entry)
{
    const bool fold = !node.caseSensitive;
    // With node.path set, the text is "Q:\a\b\name", or "Q:\name" for an entry in the root.
    const std::u16string target = node.path ? entry.folderPath + u'\\' + entry.name : entry.name;
    switch (node.kind)
    {
    case QueryNode::Kind::And:
        return std::all_of(node.children.begin(), node.children.end(),
                           [&](const QueryNode& child) { return ReferenceMatches(child, entry); });
    case QueryNode::Kind::Or:
        return std::any_of(node.children.begin(), node.children.end(),
                           [&](const QueryNode& child) { return ReferenceMatches(child, entry); });
    case QueryNode::Kind::Not:
        return !ReferenceMatches(node.children[0], entry);
    case QueryNode::Kind::IsFolder:
        return entry.folder == node.folders;
    case QueryNode::Kind::Text:
        return std::any_of(node.forms.begin(), node.forms.end(), [&](const std::u16string& form) {
            // A case-blind search of the bare name goes through StrStrIW; the other cases fold
            // both sides with Fold.
            if (!node.path && fold)
                return StrStrIW(target.c_str(), form.c_str()) != nullptr;
            return Fold(target, fold).find(Fold(form, fold)) != std::u16string::npos;
        });
    case QueryNode::Kind::Wildcard:
        return std::any_of(node.patterns.begin(), node.patterns.end(), [&](const GlobPattern& pattern) {
            return Glob(Fold(target, fold), pattern, fold);
        });
    case QueryNode::Kind::Ext: {
        // The extension follows the last dot: "archive.tar.gz" gives "gz", "file." gives an empty
        // one, and a name without a dot never matches.
        const size_t dot = entry.name.rfind(u'.');
        if (dot == std::u16string::npos)
            return false;
        const std::u16string extension = Fold(entry.name.substr(dot + 1), fold);
        return std::any_of(node.extensions.begin(), node.extensions.end(),
                           [&](const std::u16string& wanted) { return Fold(wanted, fold) == extension; });
    }
    case QueryNode::Kind::Regex:
        return Regex(node, entry.name);
    case QueryNode::Kind::Size:
        // Folders never match a size, and both bounds are inclusive.
        return !entry.folder && entry.size >= node.sizes.low && entry.size <= node.sizes.high;
    case QueryNode::Kind::Modified:
        return InDates(node.dates, entry.time);
    }
    return false;
}
} // namespace orva::enginetest

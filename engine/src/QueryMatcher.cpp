// SPDX-License-Identifier: GPL-3.0-or-later
#include "QueryMatcher.h"

#include "RegexLiteral.h"
#include "platform/Paths.h"
#include "platform/TextConversion.h"

// Must be defined before pcre2.h is included: it selects the 8-bit library, so the pcre2_* calls
// below take the names as their raw UTF-8 bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string_view>

namespace orva::engine
{
namespace
{
// A regular expression may take this many steps on one name: far above what a sane
// expression needs on 255 characters, far below a noticeable pause.
constexpr uint32_t kRegexMatchLimit = 200000;
// Caps the depth of backtracking pcre2_match may reach; going past it, like going past the match
// limit, returns an error that MatchRegex records in m_limitedBy.
constexpr uint32_t kRegexDepthLimit = 10000;
// The most the JIT stack may grow to; Term starts it at 32 KiB, and when it cannot be created the
// match context keeps the library's default stack.
constexpr size_t kJitStackSize = 512 * 1024;
// Deeper parent chains can only be loops (see ResultItems.cpp).
constexpr size_t kMaxPathDepth = 16384;

// True for empty text.
bool IsAscii(std::u16string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
}

// A UTF-8 byte below 0x80 is a whole character, so a name passing this compares one byte per unit
// with ASCII UTF-16 text.
bool IsAsciiBytes(const char* bytes, size_t length)
{
    for (size_t i = 0; i < length; ++i)
    {
        if (static_cast<unsigned char>(bytes[i]) >= 0x80)
            return false;
    }
    return true;
}

// Folds unit by unit, so the result has as many units as the input.
std::u16string Folded(std::u16string text)
{
    for (char16_t& c : text)
        c = FoldCaseSimple(c);
    return text;
}

// Lowers A-Z only; used on names whose bytes are all ASCII.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

std::u16string Utf16(const char* bytes, size_t length) { return orva::platform::ToUtf16({bytes, length}); }

// A wildcard pattern split at its stars: the first segment is anchored at the start of
// the text, the last at its end (one segment: both). A segment is literal text and '?'.
template <typename C> struct Piece
{
    // `one` marks a '?' (one character, a surrogate pair counting as one in UTF-16); otherwise
    // `text` must appear as it stands.
    bool one;
    std::basic_string<C> text;
};
// Pattern "a*b?c" splits into [[a], [b, ?, c]]; a star at either end leaves an empty segment
// there, which matches at any place.
template <typename C> using Segment = std::vector<Piece<C>>;
template <typename C> using Segments = std::vector<Segment<C>>;

// The length of the character at `at`: a surrogate pair is one character.
template <typename C> size_t CharLength(std::basic_string_view<C> text, size_t at)
{
    // Only UTF-16 text has pairs; the byte form is used for ASCII names alone, where each byte is
    // one character.
    if constexpr (sizeof(C) == 2)
    {
        // A high surrogate followed by a low one; a lone surrogate counts as one character.
        if (text[at] >= 0xD800 && text[at] <= 0xDBFF && at + 1 < text.size() && text[at + 1] >= 0xDC00 &&
            text[at + 1] <= 0xDFFF)
            return 2;
    }
    return 1;
}

// Where the segment ends when it starts at `at`, or npos.
template <typename C> size_t SegmentAt(std::basic_string_view<C> text, size_t at, const Segment<C>& segment)
{
    // Walks the pieces from `at`: e.g. "abcd" with [a, ?] from 0 gives 2.
    for (const Piece<C>& piece : segment)
    {
        if (piece.one)
        {
            // A '?' needs one more character; at the end of the text the segment fails.
            if (at >= text.size())
                return std::basic_string_view<C>::npos;
            at += CharLength(text, at);
        }
        else
        {
            // substr clamps at the text's end, so a remainder shorter than the literal compares
            // unequal instead of reading past it.
            if (text.substr(at, piece.text.size()) != piece.text)
                return std::basic_string_view<C>::npos;
            at += piece.text.size();
        }
    }
    return at;
}

// Segments in between the stars are taken at their first place: any later place leaves
// the rest less room, never more.
template <typename C> bool GlobMatches(std::basic_string_view<C> text, const Segments<C>& segments)
{
    constexpr size_t npos = std::basic_string_view<C>::npos;
    // The first segment is anchored at the start of the text.
    size_t at = SegmentAt(text, 0, segments.front());
    if (at == npos)
        return false;
    // No star: the segment must also end exactly at the text's end, e.g. "a?c" on "abc" ends at 3
    // == 3.
    if (segments.size() == 1)
        return at == text.size();
    for (size_t i = 1; i + 1 < segments.size(); ++i)
    {
        size_t end = npos;
        // `start` may equal the size so that an empty segment (two stars together) still matches
        // at the very end.
        for (size_t start = at; start <= text.size() && end == npos; ++start)
            end = SegmentAt(text, start, segments[i]);
        if (end == npos)
            return false;
        at = end;
    }
    // A last segment of literal text alone can only start its own length before the end.
    const Segment<C>& last = segments.back();
    // Example: "*.txt" on "a.txt": length 4, so the only start tried is 1.
    if (std::none_of(last.begin(), last.end(), [](const Piece<C>& piece) { return piece.one; }))
    {
        size_t length = 0;
        for (const Piece<C>& piece : last)
            length += piece.text.size();
        // The length check keeps the last segment from overlapping what the middle ones took and
        // keeps the subtraction from wrapping below zero.
        return length <= text.size() - at && SegmentAt(text, text.size() - length, last) == text.size();
    }
    // A '?' may take one or two units, so the last segment's length is not fixed and every start
    // from `at` is tried.
    for (size_t start = at; start <= text.size(); ++start)
    {
        if (SegmentAt(text, start, last) == text.size())
            return true;
    }
    return false;
}

Segments<char16_t> SplitGlob(const GlobPattern& pattern, bool fold)
{
    // Starts with one segment, so a pattern opening with a star yields an empty first segment that
    // matches at 0.
    Segments<char16_t> segments(1);
    for (const GlobPart& part : pattern)
    {
        if (part.kind == GlobPart::Kind::Star)
            segments.emplace_back();
        else if (part.kind == GlobPart::Kind::One)
            segments.back().push_back({true, {}});
        else
            segments.back().push_back({false, fold ? Folded(part.text) : part.text});
    }
    return segments;
}

// The same segments in ASCII bytes, when every literal is ASCII.
bool AsciiGlob(const Segments<char16_t>& wide, Segments<char>& bytes)
{
    bytes.clear();
    for (const Segment<char16_t>& segment : wide)
    {
        bytes.emplace_back();
        for (const Piece<char16_t>& piece : segment)
        {
            if (!IsAscii(piece.text))
                return false;
            // Every unit is below 0x80 here, so narrowing each to a char keeps its value.
            bytes.back().push_back({piece.one, std::string(piece.text.begin(), piece.text.end())});
        }
    }
    return true;
}

// U+FFFD is what conversion leaves for bytes that are not valid UTF-8, and surrogates are not
// found as such in UTF-8 text, so a literal holding either may not appear in a name's bytes even
// when its decoded form does; AddFilter then builds no byte filter.
bool HasNoConvertedUnits(std::u16string_view text)
{
    return std::none_of(text.begin(), text.end(), [](char16_t c) { return (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFD; });
}

// Ranks terms by how much a test costs; Term sorts And/Or children by it so flag, size and date
// tests run first and can cut the costlier ones short.
int CostOf(const QueryNode& node)
{
    switch (node.kind)
    {
    case QueryNode::Kind::IsFolder:
    case QueryNode::Kind::Size:
    case QueryNode::Kind::Modified:
        return 0;
    case QueryNode::Kind::Ext:
        return 1;
    case QueryNode::Kind::Text:
        return node.path ? 4 : 2;
    case QueryNode::Kind::Wildcard:
        return node.path ? 6 : 3;
    case QueryNode::Kind::Regex:
        return 5;
    default:
        return 0;
    }
}
} // namespace

// Mirrors one QueryNode with everything its test needs worked out once, before the scan.
struct QueryMatcher::Term
{
    const QueryNode* node = nullptr;
    int cost = 0;
    // Every record put to the tree meets this term: the prefilter proved it.
    bool proven = false;
    std::vector<std::unique_ptr<Term>> children;

    // Name text: one matcher per form, or (case:) the forms in UTF-8.
    std::vector<std::unique_ptr<NameMatcher>> matchers;
    // The case-sensitive forms in UTF-8, looked for as substrings of the name's bytes.
    std::vector<std::string> bytes;
    // Path text: the term's answers for every folder.
    const PathTermFolders* pathFolders = nullptr;
    // Wildcard: the segments of each form, and in bytes when they are all ASCII.
    std::vector<Segments<char16_t>> globs;
    std::vector<Segments<char>> asciiGlobs;
    // Ext: the extensions (folded unless case:), and those that are ASCII in bytes.
    std::vector<std::u16string> extensions;
    std::vector<std::string> asciiExtensions;
    // Wildcard and regex: per form a text every match holds, looked for before the full
    // match: through a keyword scan, or with case: in the name's bytes (neither: none).
    struct Filter
    {
        std::unique_ptr<NameMatcher> matcher;
        std::string bytes;
    };
    std::deque<std::u16string> literals; // the matchers' keywords: a deque never moves them
    std::vector<Filter> filters;
    // Appends one filter per call, so filters[i] belongs to form i; a filter with neither matcher
    // nor bytes passes every name.
    void AddFilter(const std::u16string& literal, bool ignoreCase);
    bool PassesFilter(size_t form, const Record& record) const;
    // Regex: this thread's match data.
    pcre2_match_data* matchData = nullptr;
    pcre2_match_context* matchContext = nullptr;
    pcre2_jit_stack* jitStack = nullptr;

    Term(const QueryNode& from, const PathTermAnswers& pathTerms, const QueryPrefilter& prefilter);
    // Term owns the PCRE2 objects it created and frees them here.
    ~Term()
    {
        pcre2_match_data_free(matchData);
        pcre2_match_context_free(matchContext);
        pcre2_jit_stack_free(jitStack);
    }
    bool Fold() const { return !node->caseSensitive; }
};

// An empty literal gives an empty filter, which keeps the filters in form order while passing
// every name.
void QueryMatcher::Term::AddFilter(const std::u16string& literal, bool ignoreCase)
{
    Filter filter;
    if (literal.empty())
    {
    }
    else if (ignoreCase)
    {
        // The literal goes into the deque first, because NameMatcher is handed its c_str(), and
        // deque elements stay in place as more are pushed.
        literals.push_back(literal);
        filter.matcher = std::make_unique<NameMatcher>(literals.back().c_str());
    }
    else if (HasNoConvertedUnits(literal))
        filter.bytes = orva::platform::ToUtf8(literal);
    filters.push_back(std::move(filter));
}

// The record being matched, with its name converted only when a term asks.
struct QueryMatcher::Record
{
    // Points at the record's parent field (Keep adds the offset), which is where NodeView expects
    // to start.
    NodeView node;
    bool folder;
    bool padded;
    // These reference QueryMatcher's own buffers, reused from record to record; the have* flags
    // start false for each new Record, so what an earlier record left there is never read.
    std::u16string& wide;
    std::u16string& folded;
    bool haveWide = false;
    bool haveFolded = false;

    // Converts the name at most once per record, and only when some term asks for it.
    const std::u16string& Wide()
    {
        if (!haveWide)
        {
            wide = Utf16(node.Name(), node.NameLength());
            haveWide = true;
        }
        return wide;
    }
    const std::u16string& FoldedName()
    {
        if (!haveFolded)
        {
            folded = Folded(Wide());
            haveFolded = true;
        }
        return folded;
    }
    const std::u16string& Name(bool fold) { return fold ? FoldedName() : Wide(); }
};

// A form with no filter passes: none are built for path wildcards, or when the node is the one the
// prefilter filters.
bool QueryMatcher::Term::PassesFilter(size_t form, const Record& record) const
{
    if (form >= filters.size())
        return true;
    const Filter& filter = filters[form];
    const char* name = record.node.Name();
    const WORD length = record.node.NameLength();
    if (filter.matcher)
        return record.padded ? filter.matcher->MatchesPadded(name, length) : filter.matcher->Matches(name, length);
    // Empty bytes means no byte filter was built, so the name passes.
    return filter.bytes.empty() || std::string_view(name, length).find(filter.bytes) != std::string_view::npos;
}

// A term's cost is the largest of its own and its children's, so a subtree's cost is that of its
// costliest test.
QueryMatcher::Term::Term(const QueryNode& from, const PathTermAnswers& pathTerms, const QueryPrefilter& prefilter)
    : node(&from), cost(CostOf(from)), proven(&from == prefilter.Proves())
{
    const bool fold = !from.caseSensitive;
    for (const QueryNode& child : from.children)
    {
        children.push_back(std::make_unique<Term>(child, pathTerms, prefilter));
        cost = std::max(cost, children.back()->cost);
    }
    // stable_sort keeps the query's order among children of equal cost.
    std::stable_sort(children.begin(), children.end(),
                     [](const auto& a, const auto& b) { return a->cost < b->cost; });
    switch (from.kind)
    {
    case QueryNode::Kind::Text:
        if (from.path)
        {
            // at() throws when the node has no entry; EvaluatePathTerms makes one for every Text
            // node with `path` set.
            pathFolders = pathTerms.at(&from).get();
            break;
        }
        for (const std::u16string& form : from.forms)
        {
            if (fold)
                matchers.push_back(std::make_unique<NameMatcher>(form.c_str()));
            else
                bytes.push_back(orva::platform::ToUtf8(form));
        }
        break;
    case QueryNode::Kind::Wildcard:
        for (const GlobPattern& pattern : from.patterns)
        {
            globs.push_back(SplitGlob(pattern, fold));
            Segments<char> ascii;
            // A path wildcard is matched on the whole path in UTF-16, so it never gets a byte
            // form.
            if (!from.path && AsciiGlob(globs.back(), ascii))
                asciiGlobs.push_back(std::move(ascii));
        }
        // The byte way is taken only when every form has byte segments, so asciiGlobs can be
        // indexed by form.
        if (asciiGlobs.size() != globs.size())
            asciiGlobs.clear();
        if (!from.path && &from != prefilter.Filters())
        {
            for (const GlobPattern& pattern : from.patterns)
                AddFilter(LongestLiteral(pattern), fold);
        }
        break;
    case QueryNode::Kind::Ext:
        for (const std::u16string& extension : from.extensions)
        {
            extensions.push_back(fold ? Folded(extension) : extension);
            // The ASCII ones are kept again as bytes, compared by MatchExt with extensions whose
            // bytes are all ASCII.
            if (IsAscii(extensions.back()))
                asciiExtensions.emplace_back(extensions.back().begin(), extensions.back().end());
        }
        break;
    case QueryNode::Kind::Regex:
        if (&from != prefilter.Filters())
            AddFilter(RequiredLiteral(from.forms[0]), /*ignoreCase=*/true);
        // Match data is sized from the compiled pattern; its limits and JIT stack are set on the
        // context handed to every match.
        matchData = pcre2_match_data_create_from_pattern(from.regex.get(), nullptr);
        matchContext = pcre2_match_context_create(nullptr);
        pcre2_set_match_limit(matchContext, kRegexMatchLimit);
        pcre2_set_depth_limit(matchContext, kRegexDepthLimit);
        jitStack = pcre2_jit_stack_create(32 * 1024, kJitStackSize, nullptr);
        if (jitStack != nullptr)
            pcre2_jit_stack_assign(matchContext, nullptr, jitStack);
        break;
    default:
        break;
    }
}

QueryMatcher::QueryMatcher(const QueryNode& tree, const PathTermAnswers& pathTerms, const QueryPrefilter& prefilter)
    : m_prefilter(prefilter), m_root(std::make_unique<Term>(tree, pathTerms, prefilter))
{
}

QueryMatcher::~QueryMatcher() = default;

// Compacts in place: kept records move to the front in their order and their count is returned,
// e.g. with 5 records of which the 2nd and 4th match, records[0] and records[1] become those two
// and 2 is returned.
DWORD QueryMatcher::Keep(BYTE** records, DWORD count, bool folder, bool padded)
{
    // When the prefilter has decided every record already, all are kept untested.
    if (m_prefilter.Decides())
        return count;
    // Files and folders keep their parent field at different offsets in their records.
    const DWORD parentOffset = folder ? kFolderParentOffset : kFileParentOffset;
    DWORD kept = 0;
    // Once a regex has hit a limit, the loop ends and the records not yet tested are not counted
    // as kept.
    for (DWORD i = 0; i < count && m_limitedBy == nullptr; ++i)
    {
        if (i + kRecordPrefetchDistance < count)
            PrefetchRecord(records[i + kRecordPrefetchDistance]);
        Record record{NodeView{records[i] + parentOffset}, folder, padded, m_wide, m_folded};
        if (Evaluate(*m_root, record))
            records[kept++] = records[i];
    }
    return kept;
}

bool QueryMatcher::Evaluate(Term& term, Record& record)
{
    // A proven term is true for every record, so its subtree is skipped.
    if (term.proven)
        return true;
    switch (term.node->kind)
    {
    case QueryNode::Kind::And:
        // all_of and any_of stop at the first child that decides, which is why the children are
        // sorted cheapest first.
        return std::all_of(term.children.begin(), term.children.end(),
                           [&](const auto& child) { return Evaluate(*child, record); });
    case QueryNode::Kind::Or:
        return std::any_of(term.children.begin(), term.children.end(),
                           [&](const auto& child) { return Evaluate(*child, record); });
    case QueryNode::Kind::Not:
        return !Evaluate(*term.children[0], record);
    case QueryNode::Kind::IsFolder:
        return record.folder == term.node->folders;
    case QueryNode::Kind::Size:
    case QueryNode::Kind::Modified:
        return QueryPrefilter::InRange(*term.node, record.node, record.folder);
    case QueryNode::Kind::Text:
        return term.node->path ? MatchPathText(term, record) : MatchText(term, record);
    case QueryNode::Kind::Wildcard:
        return term.node->path ? MatchPathWildcard(term, record) : MatchWildcard(term, record);
    case QueryNode::Kind::Ext:
        return MatchExt(term, record);
    case QueryNode::Kind::Regex:
        return MatchRegex(term, record);
    }
    return false;
}

// Exactly one of the two lists is filled, by whether the term folds case; the other is empty and
// matches nothing.
bool QueryMatcher::MatchText(Term& term, Record& record)
{
    const char* name = record.node.Name();
    const WORD length = record.node.NameLength();
    for (const auto& matcher : term.matchers)
    {
        if (record.padded ? matcher->MatchesPadded(name, length) : matcher->Matches(name, length))
            return true;
    }
    const std::string_view bytes(name, length);
    return std::any_of(term.bytes.begin(), term.bytes.end(),
                       [&](const std::string& form) { return bytes.find(form) != std::string_view::npos; });
}

bool QueryMatcher::MatchWildcard(Term& term, Record& record)
{
    const char* name = record.node.Name();
    const WORD length = record.node.NameLength();
    // Whether the name's bytes are compared, known once some form's literal is found.
    enum class Way
    {
        Unknown,
        Bytes,
        Units,
    } way = Way::Unknown;
    for (size_t form = 0; form < term.globs.size(); ++form)
    {
        if (!term.PassesFilter(form, record))
            continue;
        if (way == Way::Unknown)
        {
            // Decided once per record, at the first form whose filter passes, so names that no
            // filter lets through are never copied or converted.
            way = !term.asciiGlobs.empty() && IsAsciiBytes(name, length) ? Way::Bytes : Way::Units;
            if (way == Way::Bytes)
            {
                // m_bytes is QueryMatcher's buffer, refilled for each record that takes the byte
                // way.
                m_bytes.assign(name, length);
                if (term.Fold())
                    std::transform(m_bytes.begin(), m_bytes.end(), m_bytes.begin(), AsciiLower);
            }
        }
        if (way == Way::Bytes ? GlobMatches(std::string_view(m_bytes), term.asciiGlobs[form])
                              : GlobMatches(std::u16string_view(record.Name(term.Fold())), term.globs[form]))
            return true;
    }
    return false;
}

bool QueryMatcher::MatchExt(Term& term, Record& record)
{
    const char* name = record.node.Name();
    const WORD length = record.node.NameLength();
    // The extension is after the last dot: "archive.tar.gz" gives "gz"; a name ending in '.' gives
    // an empty extension, and one with no dot never matches.
    const void* dot = memrchr(name, '.', length);
    if (dot == nullptr)
        return false;
    const char* extension = static_cast<const char*>(dot) + 1;
    const size_t extensionLength = static_cast<size_t>(name + length - extension);
    // An extension that is all ASCII is compared byte by byte against the ASCII list alone, with
    // no conversion.
    if (IsAsciiBytes(extension, extensionLength))
    {
        for (const std::string& candidate : term.asciiExtensions)
        {
            if (candidate.size() != extensionLength)
                continue;
            size_t i = 0;
            while (i < extensionLength && (term.Fold() ? AsciiLower(extension[i]) : extension[i]) == candidate[i])
                ++i;
            if (i == extensionLength)
                return true;
        }
        return false;
    }
    // Otherwise it is decoded, folded when the term folds, and compared as UTF-16 with every
    // extension of the term.
    std::u16string wide = Utf16(extension, extensionLength);
    if (term.Fold())
        wide = Folded(std::move(wide));
    return std::find(term.extensions.begin(), term.extensions.end(), wide) != term.extensions.end();
}

bool QueryMatcher::MatchRegex(Term& term, Record& record)
{
    if (!term.PassesFilter(0, record))
        return false;
    // Matches the raw UTF-8 bytes of the name from offset 0, with this term's match data and
    // limits.
    const int result = pcre2_match(term.node->regex.get(), reinterpret_cast<PCRE2_SPTR>(record.node.Name()),
                                   record.node.NameLength(), 0, 0, term.matchData, term.matchContext);
    if (result >= 0)
        return true;
    // Any other negative result, such as a hit limit, is kept in m_limitedBy, which ends Keep's
    // loop.
    if (result != PCRE2_ERROR_NOMATCH)
        m_limitedBy = term.node;
    return false;
}

std::u16string QueryMatcher::ParentPrefix(const Record& record)
{
    const BYTE* parent = record.node.Parent();
    // A record at a drive's root gets "x:" from its letter, so its prefix is e.g. "C:\"; otherwise
    // e.g. "C:\x" becomes "C:\x\".
    std::u16string prefix =
        parent != nullptr ? FolderPath(parent) : std::u16string{static_cast<char16_t>(record.node.Letter()), u':'};
    prefix += u'\\';
    return prefix;
}

bool QueryMatcher::MatchPathText(Term& term, Record& record)
{
    const PathTermFolders& folders = *term.pathFolders;
    // Per form i, bit 2i says the folder path with its trailing '\' holds the whole text, bit 2i+1
    // that it ends with the head.
    const unsigned bits = folders.Bits(record.node.Parent(), record.node.Letter());
    for (size_t i = 0; i < folders.Wholes().size(); ++i)
    {
        if ((bits >> (2 * i) & 1u) != 0)
            return true;
        // Example: W = "data\rep", parent C:\x\data ends with "data\", so a name "report.txt"
        // starts with the tail "rep" and matches; the tail is folded unless case:, like the name
        // it is compared with.
        if ((bits >> (2 * i) & 2u) != 0 && record.Name(term.Fold()).starts_with(folders.Tails()[i]))
            return true;
    }
    return false;
}

bool QueryMatcher::MatchPathWildcard(Term& term, Record& record)
{
    // The full path is built and folded anew for each record; only the folder part is cached.
    std::u16string full = ParentPrefix(record) + record.Wide();
    if (term.Fold())
        full = Folded(std::move(full));
    return std::any_of(term.globs.begin(), term.globs.end(),
                       [&](const Segments<char16_t>& glob) { return GlobMatches(std::u16string_view(full), glob); });
}

// Folder paths are cached in m_folderPaths, so each folder's path is built at most once per
// matcher.
const std::u16string& QueryMatcher::FolderPath(const BYTE* folder)
{
    if (auto known = m_folderPaths.find(folder); known != m_folderPaths.end())
        return known->second;
    std::vector<const BYTE*> chain;
    std::u16string path;
    bool based = false;
    // Walks up until a folder with a known path, the top, or kMaxPathDepth folders.
    for (const BYTE* at = folder; at != nullptr && chain.size() < kMaxPathDepth;)
    {
        if (auto known = m_folderPaths.find(at); known != m_folderPaths.end())
        {
            path = known->second;
            based = true;
            break;
        }
        chain.push_back(at);
        at = NodeView::OfFolder(at).Parent();
    }
    // With no known path above, the path starts at the drive of the last folder reached, as "x:".
    if (!based)
        path = {static_cast<char16_t>(NodeView::OfFolder(chain.back()).Letter()), u':'};
    for (auto level = chain.rbegin(); level != chain.rend(); ++level)
    {
        const NodeView view = NodeView::OfFolder(*level);
        path += u'\\';
        path += Utf16(view.Name(), view.NameLength());
        // Every folder of the walk is cached on the way down, so its children later find their
        // parent's path at once; emplace leaves an entry already there as it is.
        m_folderPaths.emplace(*level, path);
    }
    return m_folderPaths.find(folder)->second;
}
} // namespace orva::engine

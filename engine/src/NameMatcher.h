// SPDX-License-Identifier: GPL-3.0-or-later
// NameMatcher: does a stored name contain the keyword, ignoring case?
//
// The meaning is that of the straightforward algorithm: convert the stored UTF-8 name
// to UTF-16 (an ill-formed byte sequence becomes U+FFFD) and look for the keyword with
// StrStrIW (Unicode simple case folding of each UTF-16 unit; the name ends at a zero
// unit). The constructor sorts the keyword into one of three kinds, each answered on
// the bytes as far as that is exact:
//
//   ASCII      the folded keyword is all ASCII. An ASCII unit folds to an ASCII unit,
//              and only two characters above ASCII fold to ASCII (the Kelvin sign to
//              'k', the long s to 's'; found from the folding itself, not assumed). So
//              a name holding no such character whose folding is in the keyword
//              matches exactly when its bytes, A-Z taken as a-z, contain the folded
//              keyword (bytes of other characters are >= 0x80 and never equal a keyword
//              byte). A name holding one takes the straightforward way.
//   classes    the folded keyword holds a unit above ASCII, and no unit is a surrogate
//              or folds as U+FFFD does. Each keyword unit stands for its class: every
//              unit that folds as it does, each in UTF-8 (a form). A name matches
//              exactly when its bytes, before the first zero byte, hold one form of
//              each class in turn. Why that is exact: a form is the
//              well-formed encoding of one unit and starts with a byte that is never a
//              continuation byte, so the decoder starts a character there whatever
//              comes before it (an ill-formed sequence ends before any such byte) and
//              decodes exactly that unit; and a unit of a class in a converted name can
//              only come from its own encoding, since ill-formed bytes become U+FFFD
//              and four-byte characters become surrogates, neither in any class.
//   converted  a surrogate or U+FFFD in the keyword: those units come from bytes that
//              have no form of their own (half of a four-byte character, an
//              ill-formed sequence), so every name above ASCII is converted.
//
// MatchesPadded reads 16 bytes at a time, a name of up to 32 places in two windows with
// no branch on its length. For an ASCII keyword it compares the keyword's first and
// last bytes at 16 places at once and the whole keyword only where both agree; then,
// for a keyword holding 'k' or 's', it looks for the first two bytes of the Kelvin sign
// or the long s. For a classes keyword it looks for the first two bytes of a form of one
// class above ASCII (the anchor: the class whose forms give the fewest such pairs, pairs
// differing in one bit taken as one); a name without them cannot match, and a name with
// them gets the byte match of the classes around each anchor place (over the whole name
// when the bytes before the anchor class vary in number, as 'k' or 's' make them).
//
// MatchRun answers for a run of laid-out records at once: the same byte search over the
// run's bytes, headers included, 64 places at a time (two 32-byte compares per test where
// the processor has AVX2, else four 16-byte ones), and each place found put to the
// record whose name holds it (a place in a header, or too near a name's end for what
// starts there, counts for nothing). A name without such a place is never looked at on
// its own, so the scan costs what reading the run's bytes costs. For an ASCII keyword
// the places (the whole keyword, verified where its first and last bytes agree) are
// found for a run first; when they are many, as for one common letter, the records take
// them in turn instead, each its name's bits, with no branch on whether it matches.
//
// Example: "Résumé" is a classes keyword; its anchor is the class of 'é', {"é", "É"},
// whose forms start "\xC3\xA9" and "\xC3\x89" (one pair: the second byte with or without
// 0x20), one byte after the start of a match. "CV-RÉSUMÉ.pdf" holds "\xC3\x89" at 4, and
// the classes r, é, s, u, m, é match from 3; "cv.pdf" and "报告" hold no such pair and
// are refused after one look each.
#pragma once

#include "platform/WinTypes.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace orva::engine
{
// The characters above ASCII whose simple case folding is ASCII, in UTF-8.
struct FoldingForms
{
    std::array<bool, 256> lead; // first bytes of `forms`
    std::vector<std::string> forms;

    static const FoldingForms& Get();
};

// Whether MatchRun compares 32 bytes at a time: the processor has AVX2 (probed once) and
// no test has turned that off. Otherwise it compares 16 at a time; the answers are the same.
bool WideCompares();
// For tests: false makes MatchRun take the 16-byte way; true gives back the probed choice.
void AllowWideComparesForTesting(bool allowed);

class NameMatcher
{
public:
    // `keyword` is zero-terminated and must outlive the matcher.
    explicit NameMatcher(LPCWSTR keyword);

    // `length` is at most kMaxNameBytes (every stored name is).
    bool Matches(const char* name, WORD length) const;
    // The same, reading the name 16 bytes at a time: at least kPadding readable bytes
    // must follow it (they do not change the answer).
    bool MatchesPadded(const char* name, WORD length) const;
    static constexpr size_t kPadding = 16;

    // Whether MatchRun answers for this keyword; when not, ask record by record.
    bool MatchesRuns() const;
    // The records of a run that match, in order, written to `out`; returns how many.
    // A run is records laid out one after another, each starting where the name of the
    // one before ends, with at least kPadding readable bytes after the last; `records`
    // holds their addresses, `parentOffset` says where a record's parent field lies
    // (IndexRecords.h). The same answers as MatchesPadded on each record's name.
    DWORD MatchRun(BYTE* const* records, DWORD count, DWORD parentOffset, BYTE** out) const;

private:
    enum class Kind
    {
        Ascii,
        Classes,
        Converted,
    };
    // One unit of a class, in UTF-8.
    struct Form
    {
        BYTE size;
        BYTE bytes[3];
    };
    // One byte in all 16 lanes, for the 16-byte compares.
    struct alignas(16) Lanes
    {
        BYTE bytes[16];
    };
    // A byte x is one of a set when (x | bits) == value: the bits it may have or not.
    struct ByteSet
    {
        Lanes value;
        Lanes bits;
    };
    // Two bytes in turn, each from a set: the first two bytes of some characters.
    struct BytePair
    {
        ByteSet first;
        ByteSet second;
    };
    static constexpr size_t kMaxPairs = 4;
    static constexpr size_t kNone = ~size_t{0};

    void SetUpAscii();
    bool SetUpClasses();
    void ChooseAnchor();

    bool MatchesAscii(const BYTE* bytes, size_t length) const;
    bool MatchesClasses(const BYTE* bytes, size_t length) const;
    bool ClassesAt(const BYTE* at, size_t remaining) const;
    bool MatchesConverted(const char* name, WORD length) const;
    bool PaddedAscii(const BYTE* bytes, size_t length) const;
    unsigned AsciiCandidates(const BYTE* bytes, size_t base) const;
    size_t FirstMatch(const BYTE* bytes, size_t base, unsigned candidates) const;
    bool PaddedClasses(const BYTE* bytes, size_t length) const;
    template <size_t Pairs> bool AnchoredClasses(const BYTE* bytes, size_t length) const;
    size_t FirstAnchoredMatch(const BYTE* bytes, size_t length, size_t base, unsigned anchors) const;
    bool FoldedKeywordAt(const BYTE* at) const;
    template <typename Places>
    DWORD RunWith(BYTE* const* records, DWORD count, DWORD parentOffset, BYTE** out) const;
    template <typename Places>
    DWORD AsciiRun(BYTE* const* records, DWORD count, DWORD parentOffset, BYTE** out) const;
    template <typename Places>
    DWORD AsciiPiece(BYTE* const* records, DWORD count, DWORD parentOffset, BYTE** out) const;
    struct PlaceWindows;
    template <typename Places> void FindPlaces(const BYTE* begin, size_t size, PlaceWindows& windows) const;
    std::uint64_t Verified(const BYTE* at, std::uint64_t candidates) const;
    unsigned PairStartsAt(const BYTE* bytes, size_t base) const;
    DWORD WalkPlaces(BYTE* const* records, DWORD count, DWORD parentOffset, const PlaceWindows& windows,
                     BYTE** out) const;
    template <typename Places>
    DWORD WalkRecords(BYTE* const* records, DWORD count, DWORD parentOffset, size_t size,
                      const PlaceWindows& windows, BYTE** out) const;
    template <typename Places, size_t Pairs>
    DWORD ClassesRun(BYTE* const* records, DWORD count, DWORD parentOffset, BYTE** out) const;

    LPCWSTR m_keyword;
    Kind m_kind;
    size_t m_keywordUnits;
    const FoldingForms& m_folding;

    // ASCII: the folded keyword; per byte of it 0x20 for a letter (OR-ing that into a
    // name byte makes A-Z a-z and leaves a-z), both padded with zeros to whole 16-byte
    // chunks; its first and last bytes so; the first two bytes of the characters above
    // ASCII that fold to a keyword byte (more than kMaxPairs: every name above ASCII
    // takes the byte-at-a-time way).
    std::string m_foldedAscii;
    std::vector<BYTE> m_chunkKeyword;
    std::vector<BYTE> m_chunkCaseBits;
    ByteSet m_firstByte{};
    ByteSet m_lastByte{};
    std::array<BytePair, kMaxPairs> m_foldPairs{};
    size_t m_foldPairCount = 0;
    bool m_manyFold = false;

    // Classes: the forms of keyword unit i are m_forms[m_classEnd[i - 1] .. m_classEnd[i]),
    // m_classLead the first bytes of the first class's forms; the anchor's first two
    // bytes (no pairs when no class has few enough: every name takes the byte match),
    // and how many bytes a match has before the anchor (kNone when that varies).
    std::vector<Form> m_forms;
    std::vector<size_t> m_classEnd;
    std::array<bool, 256> m_classLead{};
    std::array<BytePair, kMaxPairs> m_anchorPairs{};
    size_t m_anchorPairCount = 0;
    size_t m_anchorOffset = kNone;
};
} // namespace orva::engine

// SPDX-License-Identifier: GPL-3.0-or-later
#include "NameMatcher.h"

#include "IndexRecords.h"
#include "platform/TextConversion.h"

#ifdef __SSE2__
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

namespace orva::engine
{
namespace
{
// Cleared by tests, to take the 16-byte way on a processor with AVX2.
std::atomic<bool> g_wideComparesAllowed{true};

// A-Z to a-z; every other byte as it is.
constexpr auto kLower = [] {
    std::array<BYTE, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[c] = static_cast<BYTE>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    return table;
}();

inline BYTE AsciiLower(BYTE c) { return kLower[c]; }

bool IsSurrogate(WCHAR unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

bool HasNonAscii(const BYTE* bytes, size_t length)
{
    BYTE any = 0;
    for (size_t i = 0; i < length; ++i)
        any |= bytes[i];
    return any >= 0x80;
}

// Whether a character that folds to ASCII starts at `at`.
bool FoldsToAsciiAt(const FoldingForms& folding, const BYTE* at, size_t remaining)
{
    if (!folding.lead[*at])
        return false;
    for (const std::string& form : folding.forms)
    {
        if (form.size() <= remaining && std::memcmp(at, form.data(), form.size()) == 0)
            return true;
    }
    return false;
}

// The UTF-8 bytes of a unit that is not a surrogate; returns their count.
size_t EncodeUnit(WCHAR unit, BYTE bytes[3])
{
    if (unit < 0x80)
    {
        bytes[0] = static_cast<BYTE>(unit);
        return 1;
    }
    if (unit < 0x800)
    {
        bytes[0] = static_cast<BYTE>(0xC0 | unit >> 6);
        bytes[1] = static_cast<BYTE>(0x80 | (unit & 0x3F));
        return 2;
    }
    bytes[0] = static_cast<BYTE>(0xE0 | unit >> 12);
    bytes[1] = static_cast<BYTE>(0x80 | (unit >> 6 & 0x3F));
    bytes[2] = static_cast<BYTE>(0x80 | (unit & 0x3F));
    return 3;
}

// Every unit that is not a surrogate and whose simple case folding differs from itself,
// as (folding, unit), in order: with the units that fold to themselves, the classes of
// units that fold alike. Found once from the folding itself.
const std::vector<std::pair<WCHAR, WCHAR>>& UnitsByFolding()
{
    static const std::vector<std::pair<WCHAR, WCHAR>> units = [] {
        std::vector<std::pair<WCHAR, WCHAR>> found;
        for (unsigned unit = 0; unit <= 0xFFFF; ++unit)
        {
            const auto wide = static_cast<WCHAR>(unit);
            if (!IsSurrogate(wide) && FoldCaseSimple(wide) != wide)
                found.emplace_back(FoldCaseSimple(wide), wide);
        }
        std::sort(found.begin(), found.end());
        return found;
    }();
    return units;
}

// The units that fold as `unit` does.
std::vector<WCHAR> FoldingClass(WCHAR unit)
{
    const WCHAR folded = FoldCaseSimple(unit);
    std::vector<WCHAR> members;
    if (FoldCaseSimple(folded) == folded)
        members.push_back(folded);
    const auto& units = UnitsByFolding();
    for (auto at = std::lower_bound(units.begin(), units.end(), std::pair<WCHAR, WCHAR>{folded, 0});
         at != units.end() && at->first == folded; ++at)
        members.push_back(at->second);
    return members;
}

// Two bytes in turn, each with the bits it may have or not: (x | bits) == value.
struct PairBits
{
    std::array<BYTE, 2> value;
    std::array<BYTE, 2> bits;
};

// Whether the two pairs differ in at most one bit of one byte (outside the bits either
// leaves open); if so, `into` becomes the pair of exactly the bytes that either stood for.
bool MergePair(PairBits& into, const PairBits& other)
{
    if (into.bits != other.bits)
        return false;
    for (size_t k = 0; k < 2; ++k)
    {
        const auto differ = static_cast<BYTE>(into.value[k] ^ other.value[k]);
        if (into.value[1 - k] != other.value[1 - k] || (differ != 0 && !std::has_single_bit(differ)))
            continue;
        into.value[k] |= differ;
        into.bits[k] |= differ;
        return true;
    }
    return false;
}

// Joins pairs while two can be joined: é and É ("\xC3\xA9", "\xC3\x89") become one
// pair whose second byte may have 0x20 or not.
void MergePairs(std::vector<PairBits>& pairs)
{
    for (bool merged = true; merged;)
    {
        merged = false;
        for (size_t i = 0; i < pairs.size() && !merged; ++i)
        {
            for (size_t j = i + 1; j < pairs.size() && !merged; ++j)
            {
                merged = MergePair(pairs[i], pairs[j]);
                if (merged)
                    pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(j));
            }
        }
    }
}

template <typename Lanes> void Fill(Lanes& lanes, BYTE value) { std::memset(lanes.bytes, value, sizeof lanes.bytes); }

// Stores pairs for the 16-byte compares; returns their count.
template <typename Pairs> size_t FillPairs(const std::vector<PairBits>& from, Pairs& to)
{
    for (size_t i = 0; i < from.size(); ++i)
    {
        Fill(to[i].first.value, from[i].value[0]);
        Fill(to[i].first.bits, from[i].bits[0]);
        Fill(to[i].second.value, from[i].value[1]);
        Fill(to[i].second.bits, from[i].bits[1]);
    }
    return from.size();
}

#ifdef __SSE2__
inline __m128i Load(const BYTE* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

template <typename Lanes> inline __m128i LoadLanes(const Lanes& lanes)
{
    return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes.bytes));
}

// Where the bytes of `chunk` are in `set`.
template <typename ByteSet> inline __m128i InSet(__m128i chunk, const ByteSet& set)
{
    return _mm_cmpeq_epi8(_mm_or_si128(chunk, LoadLanes(set.bits)), LoadLanes(set.value));
}

// The low `count` bits (all 16 from 16 on).
inline unsigned LowBits(size_t count) { return 0xFFFFu >> (16 - std::min<size_t>(count, 16)); }

// The places of the 16 bytes at `at` holding a zero byte.
inline unsigned ZerosAt(const BYTE* at)
{
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(Load(at), _mm_setzero_si128())));
}

// Whether a zero byte lies in bytes[0, end).
inline bool ZeroBefore(const BYTE* bytes, size_t end)
{
    if (end <= 16)
        return (ZerosAt(bytes) & LowBits(end)) != 0;
    for (size_t base = 0; base < end; base += 16)
    {
        if ((ZerosAt(bytes + base) & LowBits(end - base)) != 0)
            return true;
    }
    return false;
}

// The places of the 16 from `base` holding a byte of `first` with a byte of `last`
// `lastOffset` bytes on. A byte above ASCII keeps its top bit after the OR and is in no
// ASCII set.
template <typename ByteSet>
inline unsigned EndsAt(const BYTE* bytes, size_t base, const ByteSet& first, const ByteSet& last, size_t lastOffset)
{
    const __m128i head = InSet(Load(bytes + base), first);
    const __m128i tail = InSet(Load(bytes + base + lastOffset), last);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(head, tail)));
}

// The places of the 16 from `base` where one of the first `Pairs` anchor pairs starts.
template <size_t Pairs, typename BytePair> inline unsigned PairsAt(const BYTE* bytes, size_t base, const BytePair* pairs)
{
    const __m128i one = Load(bytes + base);
    const __m128i two = Load(bytes + base + 1);
    __m128i found = _mm_and_si128(InSet(one, pairs[0].first), InSet(two, pairs[0].second));
    for (size_t i = 1; i < Pairs; ++i)
        found = _mm_or_si128(found, _mm_and_si128(InSet(one, pairs[i].first), InSet(two, pairs[i].second)));
    return static_cast<unsigned>(_mm_movemask_epi8(found));
}

// Whether a pair starts at one of the `starts` first bytes (the second byte of the last
// is at most the name's last). Up to 32 places in two windows, as the ASCII search does.
template <size_t Pairs, typename BytePair> bool PairIn(const BYTE* bytes, size_t starts, const BytePair* pairs)
{
    if (starts <= 32)
    {
        const size_t second = starts > 16 ? starts - 16 : 0;
        return ((PairsAt<Pairs>(bytes, 0, pairs) & LowBits(starts)) |
                (PairsAt<Pairs>(bytes, second, pairs) & LowBits(starts - second))) != 0;
    }
    for (size_t base = 0; base < starts; base += 16)
    {
        if ((PairsAt<Pairs>(bytes, base, pairs) & LowBits(starts - base)) != 0)
            return true;
    }
    return false;
}

// Whether one of `count` pairs (1 to 4) is in the name.
template <typename BytePair> inline bool AnyPairIn(const BYTE* bytes, size_t length, const BytePair* pairs, size_t count)
{
    if (length < 2)
        return false;
    switch (count)
    {
    case 1:
        return PairIn<1>(bytes, length - 1, pairs);
    case 2:
        return PairIn<2>(bytes, length - 1, pairs);
    case 3:
        return PairIn<3>(bytes, length - 1, pairs);
    default:
        return PairIn<4>(bytes, length - 1, pairs);
    }
}

// The bits of places `from` and later of a 64-place window (all for from <= 0).
inline std::uint64_t PlacesFrom(std::ptrdiff_t from)
{
    return from <= 0 ? ~std::uint64_t{0} : from >= 64 ? 0 : ~std::uint64_t{0} << from;
}

// The low `count` bits of a 64-place window.
inline std::uint64_t FirstPlaces(std::ptrdiff_t count)
{
    return count <= 0 ? 0 : count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

// The byte tests of a run scan, 64 places at a time: bit i of an answer stands for the
// place at + i. Sse2Places makes each from four 16-byte compares; Avx2Places from two
// 32-byte ones, in functions compiled for AVX2 and called only where the processor has
// it (WideCompares). Both give the same bits.
struct Sse2Places
{
    // The places holding a byte of `first` with a byte of `last` `lastOffset` bytes on.
    template <typename ByteSet>
    static std::uint64_t Ends(const BYTE* at, const ByteSet& first, const ByteSet& last, size_t lastOffset)
    {
        std::uint64_t places = 0;
#pragma GCC unroll 4
        for (size_t k = 0; k < 64; k += 16)
            places |= std::uint64_t{EndsAt(at, k, first, last, lastOffset)} << k;
        return places;
    }

    // The places where one of the first `Pairs` pairs starts.
    template <size_t Pairs, typename BytePair>
    static std::uint64_t PairStarts(const BYTE* at, const BytePair* pairs)
    {
        std::uint64_t places = 0;
#pragma GCC unroll 4
        for (size_t k = 0; k < 64; k += 16)
            places |= std::uint64_t{PairsAt<Pairs>(at, k, pairs)} << k;
        return places;
    }

    // The low `count` bits of `bits` (all of them from 64 on).
    static std::uint64_t FirstBits(std::uint64_t bits, size_t count)
    {
        return count >= 64 ? bits : bits & ((std::uint64_t{1} << count) - 1);
    }

    // The places holding a zero byte.
    static std::uint64_t Zeros(const BYTE* at)
    {
        std::uint64_t places = 0;
#pragma GCC unroll 4
        for (size_t k = 0; k < 64; k += 16)
            places |= std::uint64_t{ZerosAt(at + k)} << k;
        return places;
    }
};

// With AVX2 come BMI1 and BMI2 on every processor that has it (the shifts and masks of
// the record walk); WideCompares asks for all three.
#define ORVA_AVX2 __attribute__((target("avx2,bmi,bmi2")))

struct Avx2Places
{
    template <typename Lanes> ORVA_AVX2 static __m256i Broadcast(const Lanes& lanes)
    {
        return _mm256_broadcastsi128_si256(LoadLanes(lanes));
    }

    template <typename ByteSet> ORVA_AVX2 static __m256i InSet(const BYTE* at, const ByteSet& set)
    {
        const __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        return _mm256_cmpeq_epi8(_mm256_or_si256(chunk, Broadcast(set.bits)), Broadcast(set.value));
    }

    template <typename ByteSet>
    ORVA_AVX2 static std::uint64_t Ends(const BYTE* at, const ByteSet& first, const ByteSet& last,
                                        size_t lastOffset)
    {
        std::uint64_t places = 0;
#pragma GCC unroll 2
        for (size_t k = 0; k < 64; k += 32)
        {
            const __m256i both = _mm256_and_si256(InSet(at + k, first), InSet(at + k + lastOffset, last));
            places |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(both))} << k;
        }
        return places;
    }

    template <size_t Pairs, typename BytePair>
    ORVA_AVX2 static std::uint64_t PairStarts(const BYTE* at, const BytePair* pairs)
    {
        std::uint64_t places = 0;
#pragma GCC unroll 2
        for (size_t k = 0; k < 64; k += 32)
        {
            __m256i found =
                _mm256_and_si256(InSet(at + k, pairs[0].first), InSet(at + k + 1, pairs[0].second));
            for (size_t i = 1; i < Pairs; ++i)
                found = _mm256_or_si256(found, _mm256_and_si256(InSet(at + k, pairs[i].first),
                                                                InSet(at + k + 1, pairs[i].second)));
            places |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(found))} << k;
        }
        return places;
    }

    ORVA_AVX2 static std::uint64_t FirstBits(std::uint64_t bits, size_t count) { return _bzhi_u64(bits, count); }

    ORVA_AVX2 static std::uint64_t Zeros(const BYTE* at)
    {
        std::uint64_t places = 0;
#pragma GCC unroll 2
        for (size_t k = 0; k < 64; k += 32)
        {
            const __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + k));
            const __m256i zeros = _mm256_cmpeq_epi8(chunk, _mm256_setzero_si256());
            places |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(zeros))} << k;
        }
        return places;
    }
};

// act(count) for a count of pairs from 0 to 4, the count a constant of its type.
template <typename Act> [[gnu::always_inline]] inline auto WithPairCount(size_t count, const Act& act)
{
    switch (count)
    {
    case 0:
        return act(std::integral_constant<size_t, 0>{});
    case 1:
        return act(std::integral_constant<size_t, 1>{});
    case 2:
        return act(std::integral_constant<size_t, 2>{});
    case 3:
        return act(std::integral_constant<size_t, 3>{});
    default:
        return act(std::integral_constant<size_t, 4>{});
    }
}

// Calls scan() compiled for AVX2: the byte tests of Avx2Places that `scan` makes are
// inlined here, where the processor's AVX2 instructions may be used.
template <typename Scan> ORVA_AVX2 DWORD WithAvx2(const Scan& scan)
{
    return scan();
}

// How far ahead of its reads the byte search of a run asks for memory: the processor's
// own prefetch stops at each page's end.
constexpr size_t kRunPrefetch = 2048;

// The most bytes of a run the ASCII search takes at a time (a pool block's: the index's
// runs are taken whole), and the 64-place words of their places' bits (one more: a
// name's bits are read from two words at once).
constexpr size_t kPieceBytes = kBlockSize;
constexpr size_t kPieceWords = kPieceBytes / 64 + 1;
constexpr size_t kLargestRecord = kFolderHeaderSize + kMaxNameBytes;
// A piece whose places are at least one for this many records puts every record to
// its places instead of every place to its record.
constexpr size_t kDenseShare = 4;

// The `count` bits (at most 64) of `words` from bit `from` on, as the low bits; the
// word after the one holding bit `from` is read too.
template <typename Places>
[[gnu::always_inline]] inline std::uint64_t BitsAt(const std::uint64_t* words, size_t from, size_t count)
{
    const size_t word = from / 64;
    const size_t shift = from % 64;
    // The upper word in two shifts: one by 64 would be undefined.
    return Places::FirstBits(words[word] >> shift | (words[word + 1] << 1) << (63 - shift), count);
}

// Puts the candidate places of a byte search over a run's bytes to the records that
// hold them. A record's bytes are its header, then its name; the next record starts
// where the name ends. A place in a header, or too near the end of its name for what
// starts there, is passed over; one in a name goes to `decide`, which either asks for
// the record's next place or answers for the whole record (the record's later places
// are then passed over).
class RunWalker
{
public:
    enum class Verdict
    {
        NextPlace,
        Match,
        NoMatch,
    };

    RunWalker(BYTE* const* records, DWORD count, DWORD parentOffset, BYTE** out)
        : m_records(records), m_count(count), m_lengthOffset(parentOffset + kCommonNameLengthOffset),
          m_nameOffset(parentOffset + kCommonNameOffset), m_out(out)
    {
        Enter(0);
        m_decidedEnd = m_records[0];
    }

    const BYTE* Begin() const { return m_records[0]; }
    // Where the last record's name ends.
    const BYTE* End() const
    {
        const BYTE* last = m_records[m_count - 1];
        return last + m_nameOffset + ReadU16(last + m_lengthOffset);
    }
    DWORD Found() const { return m_found; }

    // Candidates of the 64 places from `base`: `first` needs `firstSpan` bytes of the
    // name from its place on, `second` needs `secondSpan`. decide(name, length, place,
    // fromSecond) -> Verdict.
    template <typename Decide>
    void Take(const BYTE* base, std::uint64_t first, std::uint64_t second, size_t firstSpan, size_t secondSpan,
              const Decide& decide)
    {
        std::uint64_t places = (first | second) & PlacesFrom(m_decidedEnd - base);
        while (places != 0)
        {
            const int bit = std::countr_zero(places);
            const BYTE* at = base + bit;
            if (at >= m_nameEnd)
                Seek(at);
            if (at < m_nameStart)
            {
                places &= PlacesFrom(m_nameStart - base);
                continue;
            }
            const bool fromSecond = ((first >> bit) & 1) == 0;
            if (at + (fromSecond ? secondSpan : firstSpan) > m_nameEnd)
            {
                places &= places - 1;
                continue;
            }
            const Verdict verdict = decide(m_nameStart, static_cast<size_t>(m_nameEnd - m_nameStart), at, fromSecond);
            if (verdict == Verdict::NextPlace)
            {
                places &= places - 1;
                continue;
            }
            if (verdict == Verdict::Match)
                m_out[m_found++] = m_records[m_index];
            m_decidedEnd = m_nameEnd;
            places &= PlacesFrom(m_nameEnd - base);
        }
    }

private:
    void Enter(DWORD index)
    {
        m_index = index;
        m_nameStart = m_records[index] + m_nameOffset;
        m_nameEnd = m_nameStart + ReadU16(m_records[index] + m_lengthOffset);
    }

    // Moves to the record that holds `at`, a place past the current record: eight
    // records at a time while the eighth on starts no later, then to the last of the
    // eight that does by counting them, which leaves the processor no branch to guess
    // (the galloping search before took a mispredicted branch at almost every look, a
    // few per candidate place).
    void Seek(const BYTE* at)
    {
        constexpr DWORD kStep = 8;
        DWORD index = m_index + 1; // starts where the current name ends: no later than `at`
        while (index + kStep < m_count && m_records[index + kStep] <= at)
            index += kStep;
        const DWORD ahead = std::min(kStep, m_count - index);
        DWORD last = index;
        for (DWORD k = 1; k < ahead; ++k)
            last += m_records[index + k] <= at ? 1 : 0;
        Enter(last);
    }

    BYTE* const* m_records;
    DWORD m_count;
    DWORD m_lengthOffset;
    DWORD m_nameOffset;
    BYTE** m_out;
    DWORD m_found = 0;
    DWORD m_index = 0;
    const BYTE* m_nameStart = nullptr;
    const BYTE* m_nameEnd = nullptr;
    const BYTE* m_decidedEnd = nullptr; // the end of the last record answered for
};
#endif
} // namespace

// The UTF-8 forms of the characters above ASCII that fold to an ASCII letter (the long s
// and the Kelvin sign), found once from the folding itself, with their first bytes.
const FoldingForms& FoldingForms::Get()
{
    static const FoldingForms folding = [] {
        FoldingForms found{};
        for (unsigned unit = 0x80; unit <= 0xFFFF; ++unit)
        {
            const auto wide = static_cast<WCHAR>(unit);
            char utf8[4];
            const int length = WideCharToMultiByte(CP_UTF8, 0, &wide, 1, utf8, sizeof utf8, nullptr, nullptr);
            if (FoldCaseSimple(wide) < 0x80 && length > 0)
            {
                found.forms.emplace_back(utf8, static_cast<size_t>(length));
                found.lead[static_cast<BYTE>(utf8[0])] = true;
            }
        }
        return found;
    }();
    return folding;
}

NameMatcher::NameMatcher(LPCWSTR keyword)
    : m_keyword(keyword), m_kind(Kind::Ascii), m_keywordUnits(0), m_folding(FoldingForms::Get())
{
    for (LPCWSTR unit = keyword; *unit != u'\0'; ++unit, ++m_keywordUnits)
    {
        const WCHAR folded = FoldCaseSimple(*unit);
        if (folded >= 0x80)
            m_kind = Kind::Classes;
        else
            m_foldedAscii.push_back(static_cast<char>(AsciiLower(static_cast<BYTE>(folded))));
    }
    if (m_kind == Kind::Ascii)
        SetUpAscii();
    else if (SetUpClasses())
        ChooseAnchor();
    else
        m_kind = Kind::Converted;
}

void NameMatcher::SetUpAscii()
{
    const size_t chunked = (m_foldedAscii.size() + 15) / 16 * 16;
    m_chunkKeyword.assign(chunked, 0);
    m_chunkCaseBits.assign(chunked, 0);
    for (size_t i = 0; i < m_foldedAscii.size(); ++i)
    {
        const auto c = static_cast<BYTE>(m_foldedAscii[i]);
        m_chunkKeyword[i] = c;
        m_chunkCaseBits[i] = c >= 'a' && c <= 'z' ? 0x20 : 0;
    }
    if (!m_foldedAscii.empty())
    {
        const size_t last = m_foldedAscii.size() - 1;
        Fill(m_firstByte.value, m_chunkKeyword[0]);
        Fill(m_firstByte.bits, m_chunkCaseBits[0]);
        Fill(m_lastByte.value, m_chunkKeyword[last]);
        Fill(m_lastByte.bits, m_chunkCaseBits[last]);
    }
    // A character above ASCII that folds to a byte the keyword lacks cannot be part of a
    // match, and the byte search passes over it as the straightforward algorithm does.
    std::vector<PairBits> pairs;
    for (const auto& [folded, unit] : UnitsByFolding())
    {
        if (unit < 0x80 || folded >= 0x80 || m_foldedAscii.find(static_cast<char>(folded)) == std::string::npos)
            continue;
        BYTE bytes[3];
        EncodeUnit(unit, bytes);
        pairs.push_back({{bytes[0], bytes[1]}, {0, 0}});
    }
    MergePairs(pairs);
    if (pairs.size() > kMaxPairs)
        m_manyFold = true;
    else
        m_foldPairCount = FillPairs(pairs, m_foldPairs);
}

// The classes of the keyword's units, or false when a unit has none that bytes can show
// (a surrogate, or a unit folding as U+FFFD does).
bool NameMatcher::SetUpClasses()
{
    for (LPCWSTR unit = m_keyword; *unit != u'\0'; ++unit)
    {
        if (IsSurrogate(*unit))
            return false;
        for (WCHAR member : FoldingClass(*unit))
        {
            if (member == 0xFFFD || IsSurrogate(member))
                return false;
            Form form{};
            form.size = static_cast<BYTE>(EncodeUnit(member, form.bytes));
            m_forms.push_back(form);
            if (m_classEnd.empty())
                m_classLead[form.bytes[0]] = true;
        }
        m_classEnd.push_back(m_forms.size());
    }
    return true;
}

// The anchor: of the classes above ASCII, the one whose forms' first two bytes make the
// fewest pairs (at most kMaxPairs).
void NameMatcher::ChooseAnchor()
{
    std::vector<PairBits> chosen;
    size_t begin = 0;
    size_t offset = 0; // bytes before this class, kNone once a class's forms differ in size
    for (size_t end : m_classEnd)
    {
        std::vector<PairBits> pairs;
        for (size_t i = begin; i < end; ++i)
            pairs.push_back({{m_forms[i].bytes[0], m_forms[i].bytes[1]}, {0, 0}});
        MergePairs(pairs);
        const bool aboveAscii = std::all_of(m_forms.begin() + static_cast<std::ptrdiff_t>(begin),
                                            m_forms.begin() + static_cast<std::ptrdiff_t>(end),
                                            [](const Form& form) { return form.size >= 2; });
        if (aboveAscii && !pairs.empty() && pairs.size() <= kMaxPairs &&
            (chosen.empty() || pairs.size() < chosen.size()))
        {
            chosen = pairs;
            m_anchorOffset = offset;
        }
        const bool oneSize = std::all_of(m_forms.begin() + static_cast<std::ptrdiff_t>(begin),
                                         m_forms.begin() + static_cast<std::ptrdiff_t>(end),
                                         [&](const Form& form) { return form.size == m_forms[begin].size; });
        offset = offset == kNone || !oneSize ? kNone : offset + m_forms[begin].size;
        begin = end;
    }
    m_anchorPairCount = FillPairs(chosen, m_anchorPairs);
}

bool NameMatcher::Matches(const char* name, WORD length) const
{
    // The straightforward algorithm's StrStrIW ends the name at a zero unit (a zero
    // byte in UTF-8), which only a damaged or crafted volume holds.
    if (const void* zero = std::memchr(name, 0, length))
        length = static_cast<WORD>(static_cast<const char*>(zero) - name);
    // A name of n UTF-8 bytes has at most n UTF-16 units.
    if (length < m_keywordUnits)
        return false;
    const auto* bytes = reinterpret_cast<const BYTE*>(name);
    switch (m_kind)
    {
    case Kind::Ascii:
        return MatchesAscii(bytes, length);
    case Kind::Classes:
        // A class above ASCII has no one-byte form.
        return HasNonAscii(bytes, length) && MatchesClasses(bytes, length);
    case Kind::Converted:
        return HasNonAscii(bytes, length) && MatchesConverted(name, length);
    }
    return false;
}

// One pass over the bytes; a name holding a character that folds to ASCII takes the
// straightforward way.
bool NameMatcher::MatchesAscii(const BYTE* bytes, size_t length) const
{
    const size_t needle = m_foldedAscii.size();
    if (needle == 0)
        return true;
    const auto* keyword = reinterpret_cast<const BYTE*>(m_foldedAscii.data());
    const auto* name = reinterpret_cast<const char*>(bytes);
    const size_t last = length - needle;
    for (size_t at = 0; at <= last; ++at)
    {
        const BYTE c = bytes[at];
        if (c >= 0x80 && FoldsToAsciiAt(m_folding, bytes + at, length - at))
            return MatchesConverted(name, static_cast<WORD>(length));
        if (AsciiLower(c) != keyword[0])
            continue;
        size_t i = 1;
        while (i < needle && AsciiLower(bytes[at + i]) == keyword[i])
            ++i;
        if (i == needle)
            return true;
    }
    for (size_t at = last + 1; at < length; ++at)
    {
        if (bytes[at] >= 0x80 && FoldsToAsciiAt(m_folding, bytes + at, length - at))
            return MatchesConverted(name, static_cast<WORD>(length));
    }
    return false;
}

// `length` already ends before any zero byte.
bool NameMatcher::MatchesClasses(const BYTE* bytes, size_t length) const
{
    for (size_t at = 0; at < length; ++at)
    {
        if (m_classLead[bytes[at]] && ClassesAt(bytes + at, length - at))
            return true;
    }
    return false;
}

// Whether one form of each class follows the other from `at`. UTF-8 has no form that
// begins another, so at most one form of a class fits at a place: no backtracking.
bool NameMatcher::ClassesAt(const BYTE* at, size_t remaining) const
{
    size_t begin = 0;
    for (size_t end : m_classEnd)
    {
        const auto fits = [&](const Form& form) {
            return form.size <= remaining && at[0] == form.bytes[0] && (form.size < 2 || at[1] == form.bytes[1]) &&
                   (form.size < 3 || at[2] == form.bytes[2]);
        };
        size_t i = begin;
        while (i < end && !fits(m_forms[i]))
            ++i;
        if (i == end)
            return false;
        at += m_forms[i].size;
        remaining -= m_forms[i].size;
        begin = end;
    }
    return true;
}

#ifdef __SSE2__
// The byte search 16 start positions at a time: a candidate has the keyword's first
// byte at its place and the last byte where the keyword would end. A match before any
// zero byte is a match; the rare name with a zero byte before it, and the name holding
// a character that folds to a keyword byte, take the byte-at-a-time way. Most names
// have at most 32 start positions: two windows cover them, the second at the last 16
// (or again at the first), with no branch on how many there are.
inline bool NameMatcher::PaddedAscii(const BYTE* bytes, size_t length) const
{
    const size_t starts = length - m_foldedAscii.size() + 1; // positions a match may start at
    size_t at = kNone;
    if (starts <= 32)
    {
        const size_t second = starts > 16 ? starts - 16 : 0;
        const unsigned low = AsciiCandidates(bytes, 0) & LowBits(starts);
        const unsigned high = AsciiCandidates(bytes, second) & LowBits(starts - second);
        if ((low | high) != 0)
        {
            at = FirstMatch(bytes, 0, low);
            if (at == kNone)
                at = FirstMatch(bytes, second, high);
        }
    }
    else
    {
        for (size_t base = 0; base < starts && at == kNone; base += 16)
        {
            const unsigned candidates = AsciiCandidates(bytes, base) & LowBits(starts - base);
            if (candidates != 0)
                at = FirstMatch(bytes, base, candidates);
        }
    }
    if (at != kNone)
        return !ZeroBefore(bytes, at) || Matches(reinterpret_cast<const char*>(bytes), static_cast<WORD>(length));
    if (m_manyFold)
        return Matches(reinterpret_cast<const char*>(bytes), static_cast<WORD>(length));
    return m_foldPairCount != 0 && AnyPairIn(bytes, length, m_foldPairs.data(), m_foldPairCount) &&
           Matches(reinterpret_cast<const char*>(bytes), static_cast<WORD>(length));
}

// The 16 places from `base` holding the keyword's first byte with its last byte where
// the keyword would end.
inline unsigned NameMatcher::AsciiCandidates(const BYTE* bytes, size_t base) const
{
    return EndsAt(bytes, base, m_firstByte, m_lastByte, m_foldedAscii.size() - 1);
}

// The first of the candidates in the chunk at `base` where the whole folded keyword is,
// or kNone. A candidate of a keyword of one or two bytes is a match.
inline size_t NameMatcher::FirstMatch(const BYTE* bytes, size_t base, unsigned candidates) const
{
    if (candidates != 0 && m_foldedAscii.size() <= 2)
        return base + std::countr_zero(candidates);
    for (; candidates != 0; candidates &= candidates - 1)
    {
        const size_t at = base + std::countr_zero(candidates);
        if (FoldedKeywordAt(bytes + at))
            return at;
    }
    return kNone;
}

// Whether the whole folded keyword starts at `at`, 16 bytes at a time (the padding
// covers what a chunk reads beyond the name).
bool NameMatcher::FoldedKeywordAt(const BYTE* at) const
{
    const size_t needle = m_foldedAscii.size();
    for (size_t k = 0; k < needle; k += 16)
    {
        const __m128i chunk = _mm_or_si128(Load(at + k), Load(m_chunkCaseBits.data() + k));
        const unsigned want = LowBits(needle - k);
        if ((_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, Load(m_chunkKeyword.data() + k))) & want) != want)
            return false;
    }
    return true;
}

// A name can match only where the first two bytes of an anchor form are; those 16
// places at a time, then the byte match of the classes around each such place (or of
// the whole name, when the bytes before the anchor vary in number).
inline bool NameMatcher::PaddedClasses(const BYTE* bytes, size_t length) const
{
    if (m_anchorPairCount == 0)
        return Matches(reinterpret_cast<const char*>(bytes), static_cast<WORD>(length));
    if (m_anchorOffset == kNone)
        return AnyPairIn(bytes, length, m_anchorPairs.data(), m_anchorPairCount) &&
               Matches(reinterpret_cast<const char*>(bytes), static_cast<WORD>(length));
    switch (m_anchorPairCount)
    {
    case 1:
        return AnchoredClasses<1>(bytes, length);
    case 2:
        return AnchoredClasses<2>(bytes, length);
    case 3:
        return AnchoredClasses<3>(bytes, length);
    default:
        return AnchoredClasses<4>(bytes, length);
    }
}

template <size_t Pairs> bool NameMatcher::AnchoredClasses(const BYTE* bytes, size_t length) const
{
    // Every form of a class above ASCII has two bytes or more.
    if (length < 2)
        return false;
    const size_t starts = length - 1; // the second byte of an anchor is at most the last
    size_t at = kNone;
    if (starts <= 32)
    {
        const size_t second = starts > 16 ? starts - 16 : 0;
        const unsigned low = PairsAt<Pairs>(bytes, 0, m_anchorPairs.data()) & LowBits(starts);
        const unsigned high = PairsAt<Pairs>(bytes, second, m_anchorPairs.data()) & LowBits(starts - second);
        if ((low | high) == 0)
            return false;
        at = FirstAnchoredMatch(bytes, length, 0, low);
        if (at == kNone)
            at = FirstAnchoredMatch(bytes, length, second, high);
    }
    else
    {
        for (size_t base = 0; base < starts && at == kNone; base += 16)
        {
            const unsigned anchors = PairsAt<Pairs>(bytes, base, m_anchorPairs.data()) & LowBits(starts - base);
            if (anchors != 0)
                at = FirstAnchoredMatch(bytes, length, base, anchors);
        }
    }
    return at != kNone &&
           (!ZeroBefore(bytes, at) || Matches(reinterpret_cast<const char*>(bytes), static_cast<WORD>(length)));
}

// The start of the first match around one of the anchors in the chunk at `base`, or
// kNone. No form holds a zero byte, so none lies inside a match found here; one before
// it is for the caller to see.
size_t NameMatcher::FirstAnchoredMatch(const BYTE* bytes, size_t length, size_t base, unsigned anchors) const
{
    for (; anchors != 0; anchors &= anchors - 1)
    {
        const size_t anchor = base + std::countr_zero(anchors);
        if (anchor < m_anchorOffset)
            continue;
        const size_t start = anchor - m_anchorOffset;
        if (ClassesAt(bytes + start, length - start))
            return start;
    }
    return kNone;
}

// The byte search over a run, at most kPieceBytes of its records at a time.
template <typename Places>
[[gnu::always_inline]] inline DWORD NameMatcher::AsciiRun(BYTE* const* records, DWORD count,
                                                          DWORD parentOffset, BYTE** out) const
{
    const BYTE* last = records[count - 1];
    const BYTE* end = last + parentOffset + kCommonNameOffset + ReadU16(last + parentOffset + kCommonNameLengthOffset);
    DWORD found = 0;
    for (DWORD first = 0; first < count;)
    {
        DWORD next = count;
        // The records that start early enough to end within the piece.
        if (static_cast<size_t>(end - records[first]) > kPieceBytes)
            next = static_cast<DWORD>(
                std::upper_bound(records + first + 1, records + count, records[first] + (kPieceBytes - kLargestRecord)) -
                records);
        found += AsciiPiece<Places>(records + first, next - first, parentOffset, out + found);
        first = next;
    }
    return found;
}

// The windows of 64 places of a piece that hold places, in order: window k stands for
// places 64 * k to 64 * k + 63, bit i of its words for place 64 * k + i.
struct NameMatcher::PlaceWindows
{
    WORD index[kPieceWords];
    std::uint64_t keyword[kPieceWords];
    std::uint64_t fold[kPieceWords];
    size_t count;
    size_t places; // bits set in all of them
};

// The places of the piece where the whole keyword is, and for a keyword holding 'k' or
// 's' those of the first two bytes of the Kelvin sign or the long s; then those places
// put to the records. Where the places are few, each goes to the record holding it
// (RunWalker); where they are many (a keyword of one or two common letters), every
// record takes the bits of its name in turn, with no branch on whether it matches.
template <typename Places>
[[gnu::always_inline]] inline DWORD NameMatcher::AsciiPiece(BYTE* const* records, DWORD count,
                                                            DWORD parentOffset, BYTE** out) const
{
    const BYTE* const begin = records[0];
    const BYTE* const last = records[count - 1];
    const auto size = static_cast<size_t>(last + parentOffset + kCommonNameOffset +
                                          ReadU16(last + parentOffset + kCommonNameLengthOffset) - begin);
    PlaceWindows windows;
    FindPlaces<Places>(begin, size, windows);
    if (windows.places * kDenseShare < count)
        return WalkPlaces(records, count, parentOffset, windows, out);
    return WalkRecords<Places>(records, count, parentOffset, size, windows, out);
}

// The keyword's first and last bytes 64 places at a time (then 16), and where both agree
// the bytes between; the fold pairs up to two bytes before the piece's end whatever the
// keyword's length (such a character may end a match). Only windows that hold a place
// are written, so the writes stay in a few lines of the cache while the piece is read.
template <typename Places>
[[gnu::always_inline]] inline void NameMatcher::FindPlaces(const BYTE* begin, size_t size,
                                                           PlaceWindows& windows) const
{
    // Members and counts in locals: the stores of the words below could otherwise change
    // them, for all the compiler knows, and it would read them again at every window.
    const auto needle = static_cast<std::ptrdiff_t>(m_foldedAscii.size());
    const size_t foldPairs = m_foldPairCount;
    const std::ptrdiff_t keywordPlaces = static_cast<std::ptrdiff_t>(size) - needle + 1;
    const std::ptrdiff_t pairPlaces = foldPairs != 0 ? static_cast<std::ptrdiff_t>(size) - 1 : 0;
    size_t places = 0;
    size_t listed = 0;
    const auto list = [&](std::ptrdiff_t base, std::uint64_t keyword, std::uint64_t fold) __attribute__((always_inline)) {
        windows.index[listed] = static_cast<WORD>(base / 64);
        windows.keyword[listed] = keyword;
        windows.fold[listed] = fold;
        listed += (keyword | fold) != 0 ? 1 : 0;
        places += static_cast<size_t>(std::popcount(keyword | fold));
    };
    std::ptrdiff_t base = 0;
    // Windows whose 64 places all have room for the keyword: every read stays inside
    // the piece's bytes. A loop for each count of fold pairs (most keywords have none).
    const auto windowsUntil = [&](std::ptrdiff_t end, auto pairs) __attribute__((always_inline)) {
        for (; base + 64 <= end; base += 64)
        {
            const BYTE* at = begin + base;
            __builtin_prefetch(at + kRunPrefetch);
            std::uint64_t keyword = Places::Ends(at, m_firstByte, m_lastByte, static_cast<size_t>(needle - 1));
            if (needle > 2 && keyword != 0)
                keyword = Verified(at, keyword);
            std::uint64_t fold = 0;
            if constexpr (pairs() != 0)
                fold = Places::template PairStarts<pairs()>(at, m_foldPairs.data());
            list(base, keyword, fold);
        }
    };
    WithPairCount(foldPairs, [&](auto pairs) __attribute__((always_inline)) {
        windowsUntil(pairs() == 0 ? keywordPlaces : std::min(keywordPlaces, pairPlaces), pairs);
    });
    // The rest 16 places at a time; reads reach at most 15 bytes past the piece.
    for (; base < keywordPlaces || base < pairPlaces; base += 64)
    {
        std::uint64_t keyword = 0;
        std::uint64_t fold = 0;
        for (std::ptrdiff_t chunk = base; chunk < base + 64; chunk += 16)
        {
            const auto from = static_cast<size_t>(chunk);
            if (chunk < keywordPlaces)
            {
                const std::uint64_t found = AsciiCandidates(begin, from) & FirstPlaces(keywordPlaces - chunk);
                keyword |= (needle > 2 ? Verified(begin + chunk, found) : found) << (chunk - base);
            }
            if (chunk < pairPlaces)
                fold |= (PairStartsAt(begin, from) & FirstPlaces(pairPlaces - chunk)) << (chunk - base);
        }
        list(base, keyword, fold);
    }
    windows.count = listed;
    windows.places = places;
}

// Of the candidates of the 64 places at `at`, those where the whole folded keyword is
// (a keyword of one or two bytes needs no look: its candidates are matches).
inline std::uint64_t NameMatcher::Verified(const BYTE* at, std::uint64_t candidates) const
{
    std::uint64_t verified = candidates;
    for (; candidates != 0; candidates &= candidates - 1)
    {
        const int bit = std::countr_zero(candidates);
        if (!FoldedKeywordAt(at + bit))
            verified &= ~(std::uint64_t{1} << bit);
    }
    return verified;
}

// The 16 places from `base` where a fold pair starts.
inline unsigned NameMatcher::PairStartsAt(const BYTE* bytes, size_t base) const
{
    return WithPairCount(m_foldPairCount, [&](auto pairs) -> unsigned {
        if constexpr (pairs() == 0)
            return 0;
        else
            return PairsAt<pairs()>(bytes, base, m_foldPairs.data());
    });
}

// Each place to the record holding it: a keyword place in a name with no zero byte
// before it is a match; a fold place sends its record the byte-at-a-time way.
DWORD NameMatcher::WalkPlaces(BYTE* const* records, DWORD count, DWORD parentOffset, const PlaceWindows& windows,
                              BYTE** out) const
{
    RunWalker walker(records, count, parentOffset, out);
    const auto decide = [&](const BYTE* name, size_t length, const BYTE* at, bool fold) {
        const char* bytes = reinterpret_cast<const char*>(name);
        if ((fold || ZeroBefore(name, static_cast<size_t>(at - name))) && !Matches(bytes, static_cast<WORD>(length)))
            return RunWalker::Verdict::NoMatch;
        return RunWalker::Verdict::Match;
    };
    const BYTE* const begin = walker.Begin();
    for (size_t i = 0; i < windows.count; ++i)
        walker.Take(begin + 64 * size_t{windows.index[i]}, windows.keyword[i], windows.fold[i], m_foldedAscii.size(),
                    2, decide);
    return walker.Found();
}

// Every record in turn: it matches when its name holds a keyword place with no zero
// byte before it, and takes the byte-at-a-time way when a zero byte comes first or it
// holds a fold place. The zero bytes are found for the piece first (headers hold many).
template <typename Places>
[[gnu::always_inline]] inline DWORD NameMatcher::WalkRecords(BYTE* const* records, DWORD count, DWORD parentOffset,
                                                             size_t size, const PlaceWindows& windows,
                                                             BYTE** out) const
{
    const BYTE* const begin = records[0];
    // Every window's places, the words after the last and one more zero.
    const size_t words = (size + 63) / 64 + 1;
    std::uint64_t places[kPieceWords];
    std::uint64_t folds[kPieceWords];
    std::fill_n(places, words, 0);
    std::fill_n(folds, words, 0);
    for (size_t i = 0; i < windows.count; ++i)
    {
        places[windows.index[i]] = windows.keyword[i];
        folds[windows.index[i]] = windows.fold[i];
    }
    std::uint64_t zeros[kPieceWords];
    size_t base = 0;
    for (; base + 64 <= size; base += 64)
        zeros[base / 64] = Places::Zeros(begin + base);
    std::fill(zeros + base / 64, zeros + words, 0);
    for (; base < size; base += 16) // reads at most 15 bytes past the piece
        zeros[base / 64] |= std::uint64_t{ZerosAt(begin + base)} << (base % 64);
    const size_t needle = m_foldedAscii.size();
    const size_t foldPairs = m_foldPairCount;
    const DWORD lengthOffset = parentOffset + kCommonNameLengthOffset;
    const DWORD nameOffset = parentOffset + kCommonNameOffset;
    DWORD found = 0;
    for (DWORD i = 0; i < count; ++i)
    {
        BYTE* const record = records[i];
        const size_t length = ReadU16(record + lengthOffset);
        const auto from = static_cast<size_t>(record + nameOffset - begin);
        const char* name = reinterpret_cast<const char*>(record + nameOffset);
        out[found] = record;
        if (length > 64)
        {
            found += MatchesPadded(name, static_cast<WORD>(length)) ? 1 : 0;
            continue;
        }
        const std::uint64_t hits = BitsAt<Places>(places, from, length >= needle ? length - needle + 1 : 0);
        std::uint64_t odd = BitsAt<Places>(zeros, from, length) & ~hits & (hits - 1); // zeros before the first
        if (foldPairs != 0)
            odd |= BitsAt<Places>(folds, from, length > 0 ? length - 1 : 0);
        if (odd != 0)
            found += Matches(name, static_cast<WORD>(length)) ? 1 : 0;
        else
            found += hits != 0 ? 1 : 0;
    }
    return found;
}

// Every match holds a form of the anchor class, two bytes or more, inside the name: a
// record with such a place gets the whole answer of MatchesPadded.
template <typename Places, size_t Pairs>
[[gnu::always_inline]] inline DWORD NameMatcher::ClassesRun(BYTE* const* records, DWORD count,
                                                            DWORD parentOffset, BYTE** out) const
{
    RunWalker walker(records, count, parentOffset, out);
    const BYTE* const begin = walker.Begin();
    const std::ptrdiff_t places = walker.End() - begin - 1; // the anchor's second byte is in the run
    const auto decide = [&](const BYTE* name, size_t length, const BYTE*, bool) {
        return MatchesPadded(reinterpret_cast<const char*>(name), static_cast<WORD>(length))
                   ? RunWalker::Verdict::Match
                   : RunWalker::Verdict::NoMatch;
    };
    const BytePair* pairs = m_anchorPairs.data();
    std::ptrdiff_t base = 0;
    for (; base + 64 <= places; base += 64)
    {
        __builtin_prefetch(begin + base + kRunPrefetch);
        const std::uint64_t found = Places::template PairStarts<Pairs>(begin + base, pairs);
        if (found != 0)
            walker.Take(begin + base, found, 0, 2, 2, decide);
    }
    for (; base < places; base += 16)
    {
        const std::uint64_t found = PairsAt<Pairs>(begin, static_cast<size_t>(base), pairs) & FirstPlaces(places - base);
        if (found != 0)
            walker.Take(begin + base, found, 0, 2, 2, decide);
    }
    return walker.Found();
}

template <typename Places>
[[gnu::always_inline]] inline DWORD NameMatcher::RunWith(BYTE* const* records, DWORD count,
                                                         DWORD parentOffset, BYTE** out) const
{
    if (m_kind == Kind::Ascii)
        return AsciiRun<Places>(records, count, parentOffset, out);
    switch (m_anchorPairCount)
    {
    case 1:
        return ClassesRun<Places, 1>(records, count, parentOffset, out);
    case 2:
        return ClassesRun<Places, 2>(records, count, parentOffset, out);
    case 3:
        return ClassesRun<Places, 3>(records, count, parentOffset, out);
    default:
        return ClassesRun<Places, 4>(records, count, parentOffset, out);
    }
}
#endif

bool WideCompares()
{
#ifdef __SSE2__
    static const bool available =
        __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
    return available && g_wideComparesAllowed.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

void AllowWideComparesForTesting(bool allowed)
{
    g_wideComparesAllowed.store(allowed, std::memory_order_relaxed);
}

bool NameMatcher::MatchesRuns() const
{
#ifdef __SSE2__
    if (m_keywordUnits == 0)
        return false;
    if (m_kind == Kind::Ascii)
        return !m_manyFold;
    return m_kind == Kind::Classes && m_anchorPairCount != 0;
#else
    return false;
#endif
}

DWORD NameMatcher::MatchRun(BYTE* const* records, DWORD count, DWORD parentOffset, BYTE** out) const
{
#ifdef __SSE2__
    if (count == 0)
        return 0;
    if (WideCompares())
        return WithAvx2([&]() __attribute__((always_inline)) {
            return RunWith<Avx2Places>(records, count, parentOffset, out);
        });
    return RunWith<Sse2Places>(records, count, parentOffset, out);
#else
    (void)records;
    (void)count;
    (void)parentOffset;
    (void)out;
    return 0;
#endif
}

bool NameMatcher::MatchesPadded(const char* name, WORD length) const
{
#ifdef __SSE2__
    // Cutting the name at a zero byte only shortens it; the empty keyword matches
    // every name, as StrStrIW's empty search does.
    if (length < m_keywordUnits)
        return false;
    if (m_keywordUnits == 0)
        return true;
    const auto* bytes = reinterpret_cast<const BYTE*>(name);
    if (m_kind == Kind::Ascii)
        return PaddedAscii(bytes, length);
    if (m_kind == Kind::Classes)
        return PaddedClasses(bytes, length);
#endif
    return Matches(name, length);
}

// The straightforward algorithm: the name in UTF-16, then StrStrIW. A stored name of n
// bytes has at most n units, so the buffer holds every name whole and stays terminated.
bool NameMatcher::MatchesConverted(const char* name, WORD length) const
{
    WCHAR converted[kMaxNameBytes + 1];
    const int units = MultiByteToWideChar(CP_ACP, 0, name, length, converted, kMaxNameBytes);
    converted[units > 0 ? units : 0] = u'\0';
    return StrStrIW(converted, m_keyword) != nullptr;
}
} // namespace orva::engine

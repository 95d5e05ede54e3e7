// SPDX-License-Identifier: GPL-3.0-or-later
// The per-name keyword match against the straightforward algorithm (the stored UTF-8
// name in UTF-16, then StrStrIW): awkward names and keywords, random ones, and the
// benchmark's generated names with its keywords. Every padded answer is taken with the
// name's padding ending at an unreadable page, so a read beyond the padding faults.
#include "NameGenerator.h"
#include "NameMatcher.h"

#include "IndexRecords.h"
#include "platform/Paths.h"
#include "platform/TextConversion.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

using orva::engine::NameMatcher;
using orva::platform::ToUtf16;
using orva::platform::ToUtf8;
using namespace std::string_literals;

namespace
{
constexpr size_t kPadding = NameMatcher::kPadding;

// The straightforward algorithm on a stored name.
bool Reference(const std::string& name, const std::u16string& keyword)
{
    WCHAR converted[orva::engine::kMaxNameBytes + 1];
    const int units = name.empty() ? 0
                                   : MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()),
                                                         converted, orva::engine::kMaxNameBytes);
    converted[units > 0 ? units : 0] = u'\0';
    return StrStrIW(converted, keyword.c_str()) != nullptr;
}

// Two pages, the second unreadable: a name is placed so that its padding (or, without
// padding, the name itself) ends where the unreadable page begins.
class GuardedName
{
public:
    GuardedName() : m_page(static_cast<size_t>(sysconf(_SC_PAGESIZE)))
    {
        void* map = mmap(nullptr, 2 * m_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED)
            std::abort();
        m_bytes = static_cast<char*>(map);
        mprotect(m_bytes + m_page, m_page, PROT_NONE);
    }
    ~GuardedName() { munmap(m_bytes, 2 * m_page); }
    GuardedName(const GuardedName&) = delete;
    GuardedName& operator=(const GuardedName&) = delete;

    const char* Place(const std::string& name, const std::string& padding)
    {
        char* at = m_bytes + m_page - kPadding - name.size();
        std::memcpy(at, name.data(), name.size());
        for (size_t i = 0; i < kPadding; ++i)
            at[name.size() + i] = padding.empty() ? '\0' : padding[i % padding.size()];
        return at;
    }
    const char* PlaceUnpadded(const std::string& name)
    {
        char* at = m_bytes + m_page - name.size();
        std::memcpy(at, name.data(), name.size());
        return at;
    }

private:
    size_t m_page;
    char* m_bytes;
};

// Whether both ways of the matcher give the straightforward answer, whatever the
// padding holds: zeros, the keyword itself (a read beyond the name would find it),
// continuation bytes.
::testing::AssertionResult AgreesWithReference(GuardedName& guard, const std::string& name,
                                               const std::u16string& keyword)
{
    const bool expected = Reference(name, keyword);
    const NameMatcher matcher(keyword.c_str());
    const auto length = static_cast<WORD>(name.size());
    const auto describe = [&](const char* way) {
        return ::testing::AssertionFailure() << way << " says " << !expected << " for name \"" << name
                                             << "\" (" << name.size() << " bytes), keyword \"" << ToUtf8(keyword)
                                             << "\"";
    };
    if (matcher.Matches(guard.PlaceUnpadded(name), length) != expected)
        return describe("Matches");
    for (const std::string& padding : {""s, ToUtf8(keyword), "\x80\xBF"s, "\xC3\xA9\xE2\x84\xAA"s})
    {
        if (matcher.MatchesPadded(guard.Place(name, padding), length) != expected)
            return describe("MatchesPadded");
    }
    return ::testing::AssertionSuccess();
}

// Records laid out one after another as a build lays them out (file or folder records,
// each name right after its header), with header bytes and the padding after the last
// record taken from `filler`, so a place in a header or past the run looks like a match;
// the padding ends where an unreadable page begins.
class LaidOutRun
{
public:
    LaidOutRun(const std::vector<std::string>& names, bool folders, const std::string& filler)
        : m_parentOffset(folders ? orva::engine::kFolderParentOffset : orva::engine::kFileParentOffset)
    {
        const DWORD header = m_parentOffset + orva::engine::kCommonNameOffset;
        size_t bytes = kPadding;
        for (const std::string& name : names)
            bytes += header + name.size();
        const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        m_mapped = (bytes + page - 1) / page * page + page;
        void* map = mmap(nullptr, m_mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED)
            std::abort();
        m_map = static_cast<BYTE*>(map);
        mprotect(m_map + m_mapped - page, page, PROT_NONE);
        BYTE* at = m_map + m_mapped - page - bytes;
        size_t fill = 0;
        const auto filled = [&](BYTE* to, size_t count) {
            for (size_t i = 0; i < count; ++i, ++fill)
                to[i] = filler.empty() ? 0 : static_cast<BYTE>(filler[fill % filler.size()]);
        };
        for (const std::string& name : names)
        {
            m_records.push_back(at);
            filled(at, header);
            orva::engine::WriteU16(at + m_parentOffset + orva::engine::kCommonNameLengthOffset,
                                   static_cast<WORD>(name.size()));
            std::memcpy(at + header, name.data(), name.size());
            at += header + name.size();
        }
        filled(at, kPadding);
    }
    ~LaidOutRun() { munmap(m_map, m_mapped); }
    LaidOutRun(const LaidOutRun&) = delete;
    LaidOutRun& operator=(const LaidOutRun&) = delete;

    // MatchRun over records [first, first + count) as the indices of the matches.
    std::vector<size_t> Matches(const NameMatcher& matcher, size_t first, size_t count) const
    {
        std::vector<BYTE*> out(count);
        const DWORD found = matcher.MatchRun(m_records.data() + first, static_cast<DWORD>(count), m_parentOffset,
                                             out.data());
        std::vector<size_t> indices;
        for (DWORD i = 0; i < found; ++i)
            indices.push_back(static_cast<size_t>(std::lower_bound(m_records.begin(), m_records.end(), out[i]) -
                                                  m_records.begin()));
        return indices;
    }

private:
    DWORD m_parentOffset;
    size_t m_mapped = 0;
    BYTE* m_map = nullptr;
    std::vector<BYTE*> m_records;
};

// The indices of `names` [first, first + count) that the straightforward algorithm matches.
std::vector<size_t> ReferenceMatches(const std::vector<std::string>& names, const std::u16string& keyword,
                                     size_t first, size_t count)
{
    std::vector<size_t> indices;
    for (size_t i = first; i < first + count; ++i)
    {
        if (Reference(names[i], keyword))
            indices.push_back(i);
    }
    return indices;
}

// The ways MatchRun may compare bytes on this processor: 32 at a time where it has
// AVX2, and always 16 at a time. Each test of runs takes every way.
std::vector<bool> CompareWidths()
{
    orva::engine::AllowWideComparesForTesting(true);
    return orva::engine::WideCompares() ? std::vector<bool>{true, false} : std::vector<bool>{false};
}

// Compares `wide` or 16 bytes at a time while it lives, then as the processor allows.
class CompareWidth
{
public:
    explicit CompareWidth(bool wide) { orva::engine::AllowWideComparesForTesting(wide); }
    ~CompareWidth() { orva::engine::AllowWideComparesForTesting(true); }
    CompareWidth(const CompareWidth&) = delete;
    CompareWidth& operator=(const CompareWidth&) = delete;
};

// Whether MatchRun gives the straightforward answers on `names` laid out as file and as
// folder records, whole and in a few cuts (a cut's last record is followed by the next
// record, not by padding), with headers and padding of zeros and of the keyword's bytes,
// at every compare width.
::testing::AssertionResult RunAgreesWithReference(const std::vector<std::string>& names,
                                                  const std::u16string& keyword)
{
    const NameMatcher matcher(keyword.c_str());
    if (!matcher.MatchesRuns() || names.empty())
        return ::testing::AssertionSuccess();
    const std::vector<std::pair<size_t, size_t>> cuts{
        {0, names.size()}, {0, 1}, {names.size() - 1, 1}, {names.size() / 3, names.size() / 2 + 1}};
    for (const std::string& filler : {""s, ToUtf8(keyword) + "âªÅ¿"s})
    {
        for (bool folders : {false, true})
        {
            const LaidOutRun run(names, folders, filler);
            for (const auto& [first, count] : cuts)
            {
                const std::vector<size_t> expected = ReferenceMatches(names, keyword, first, count);
                for (bool wide : CompareWidths())
                {
                    const CompareWidth width(wide);
                    const std::vector<size_t> found = run.Matches(matcher, first, count);
                    if (found == expected)
                        continue;
                    auto failure = ::testing::AssertionFailure()
                                   << "MatchRun (" << (wide ? 32 : 16) << "-byte compares) over names ["
                                   << first << ", " << first + count << ") of " << names.size()
                                   << (folders ? " folders" : " files") << ", keyword \"" << ToUtf8(keyword)
                                   << "\": found " << found.size() << ", expected " << expected.size();
                    for (size_t i = 0; i < std::max(found.size(), expected.size()); ++i)
                    {
                        if (i >= found.size() || i >= expected.size() || found[i] != expected[i])
                            return failure << "; first difference at \""
                                           << names[i < expected.size() ? expected[i] : found[i]] << "\"";
                    }
                    return failure;
                }
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// Names of every kind the matcher treats apart; several cross a 16-byte chunk, and a
// few are ill-formed UTF-8 or hold a zero byte, as only a damaged volume's would.
const std::vector<std::string> kAwkwardNames{
    ""s, "a"s, "Readme.TXT"s, "kelvin.dat"s, "\u212Aelvin scale"s, "STRASSE"s, "stra\u00DFe"s,
    "\u0130stanbul"s, "istanbul"s, "\u0131\u0131"s, "\u03A3\u038A\u03A3\u03A5\u03A6\u039F\u03A3"s,
    "\u03C3\u03AF\u03C3\u03C5\u03C6\u03BF\u03C2"s, "Caf\u00E9"s, "CAF\u00C9.txt"s, "\u00E9migr\u00E9"s,
    "R\u00C9SUM\u00C9-2019.pdf"s, "r\u00E9sum\u00E9"s, "x\u017F\u00C9"s, "\u017Ftop"s, "\u017F\u017F\u017F\u017F\u017F\u017F\u017F\u017F\u017F-stop-at-the-end"s,
    "\u62A5\u544A_2016.pdf"s, "\u9879\u76EE\u8BA1\u5212"s, "\u6587\u4EF6\u6587\u4EF6\u6587\u4EF6\u6587\u4EF6\u6587\u4EF6-\u212Aelvin"s,
    "\xF0\x9F\x98\x80smile"s, "SMILE\xF0\x9F\x98\x80"s, "\uFF21\uFF22\uFF23"s, "\uFF41\uFF42\uFF43.txt"s,
    "\u01C5-title"s, "\u00B5"s, "\u039C"s, "long-ascii-name-that-crosses-several-chunks-Readme.TXT"s,
    "0123456789abcdeFGHIJ0123456789abcdeK"s, "0123456789abcdeF"s, "0123456789abcde\u00C9"s,
    // A zero byte ends the name for the straightforward algorithm.
    "ab\0cd"s, "\0readme"s, "r\u00E9s\0um\u00E9"s, "0123456789abcdef0123\0\u212A"s,
    // Ill-formed: a lone lead byte, a truncated sequence before a whole one, an overlong
    // form, an encoded surrogate, a stray continuation byte, a byte never in UTF-8.
    "caf\xC3"s, "\xE6\x8A\xE6\x8A\xA5"s, "\xC0\xAF"s, "\xED\xA0\x80x"s, "\xA9z"s, "\xFF\xFE"s,
    "\xC3\xC3\xA9"s, "\xEF\xBF\xBD"s,
};

const std::vector<std::u16string> kAwkwardKeywords{
    u"", u"e", u"E", u"k", u"K", u"\u212A", u"kelvin", u"s", u"S", u"\u017F", u"sstop", u"\u00DF", u"ss",
    u"i", u"I", u"\u0130", u"\u0131", u"\u03C3", u"\u03C2", u"\u03A3", u"\u03A3\u039F\u03A3", u"\u00E9",
    u"\u00C9", u"R\u00C9SUM\u00C9", u"caf\u00E9", u"S\u00C9", u"\u62A5", u"\u9879\u76EE", u"\u6587\u4EF6-k",
    u"\uFF41", u"\uFF21\uFF22", u"\U0001F600", u"\xD83D", u"\xDE00", u"\uFFFD", u"\u01C4", u"\u00B5",
    u"\u03BC", u"readme", u"chunks-readme.txt", u"efghij", u"EK", u"0123456789ABCDEF",
    u"0123456789abcdef0123456789", u"-stop-at-the-end", u"cd", u"um\u00E9", u"\u212A\u212A\u212A"};
} // namespace

TEST(NameMatcher, AgreesWithTheStraightforwardAlgorithmOnAwkwardCases)
{
    GuardedName guard;
    for (const std::u16string& keyword : kAwkwardKeywords)
    {
        for (const std::string& name : kAwkwardNames)
            EXPECT_TRUE(AgreesWithReference(guard, name, keyword));
        EXPECT_TRUE(RunAgreesWithReference(kAwkwardNames, keyword));
    }
}

// A run's byte search goes 64 places (in 16- or 32-byte compares), then 16, at a time,
// and puts each place to the record holding it: matches across those windows, at a
// name's first and last bytes, in the last record of a run, in names and keywords of
// every length around the window and compare sizes; a keyword's bytes in a header or
// spread over two records are no match.
TEST(NameMatcher, RunsAnswerAtEveryPlaceOfTheirBytes)
{
    // Keywords around both compare widths (16 and 32 bytes) too.
    const std::vector<std::u16string> keywords{u"e",
                                               u"DOC",
                                               u"presentation",
                                               u"0123456789abcdef-XYZ",
                                               u"0123456789abcdef0123456789abcde",
                                               u"0123456789abcdef0123456789abcdeF",
                                               u"0123456789abcdef0123456789abcdeFG",
                                               u"\u00E9",
                                               u"\u62A5\u544A",
                                               u"k",
                                               u"s\u00E9"};
    const std::vector<size_t> lengths{0, 1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 255, 765};
    for (const std::u16string& keyword : keywords)
    {
        const std::string bytes = ToUtf8(keyword);
        std::vector<std::string> names;
        for (size_t length : lengths)
        {
            const std::string plain(length, '_');
            names.push_back(plain);
            if (length < bytes.size())
                continue;
            names.push_back(bytes + plain.substr(bytes.size()));
            names.push_back(plain.substr(bytes.size()) + bytes);
            // Half of the keyword ends one name, the other half starts the next.
            names.push_back(plain.substr(bytes.size() / 2) + bytes.substr(0, bytes.size() / 2));
            names.push_back(bytes.substr(bytes.size() / 2) + plain.substr(bytes.size() - bytes.size() / 2));
        }
        for (size_t first = 0; first < 3; ++first)
        {
            // The same names moved by a byte or two against the windows.
            std::vector<std::string> shifted(names.begin() + static_cast<std::ptrdiff_t>(first), names.end());
            EXPECT_TRUE(RunAgreesWithReference(shifted, keyword));
        }
    }
}

// Where most names of a run hold the keyword, every record takes the places of its name
// in turn instead: names with a zero byte before or after the keyword, longer than a
// 64-place window with the keyword only past it, with a character that folds to a
// keyword letter, without the keyword, empty; in a run longer than a pool block, which
// is taken in pieces.
TEST(NameMatcher, RunsWhereMostNamesMatch)
{
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i)
        names.push_back("a-name-of-some-length-" + std::to_string(i) + "-ek");
    const std::vector<std::string> awkward{
        "ab\0ek"s, "ek\0ab"s, "\0ek"s, std::string(70, '_') + "ek", std::string(62, '_') + "ek",
        std::string(200, '_') + "\u212A", "x\u212Ay"s, "nothing"s, ""s};
    for (size_t at : {size_t{0}, size_t{10}, size_t{1500}, names.size()})
        names.insert(names.begin() + static_cast<std::ptrdiff_t>(at), awkward.begin(), awkward.end());
    for (const std::u16string& keyword : {u"e"s, u"k"s, u"EK"s, u"-ek"s, u"\u212A"s})
        EXPECT_TRUE(RunAgreesWithReference(names, keyword)) << ToUtf8(keyword);
}

// Answers that do not rest on the reference being right.
TEST(NameMatcher, KnownAnswers)
{
    const struct
    {
        std::string name;
        std::u16string keyword;
        bool matches;
    } cases[] = {
        {"\u212Aelvin", u"KELVIN", true},
        {"Kelvin", u"\u212A", true},
        {"\u017Ftop", u"STOP", true},
        {"\u0130stanbul", u"istanbul", false},
        {"\u03C3\u03AF\u03C3\u03C5\u03C6\u03BF\u03C2", u"\u03A3", true},
        {"CAF\u00C9", u"caf\u00E9", true},
        {"\uFF21\uFF22", u"\uFF41\uFF42", true},
        {"\uFF21\uFF22", u"ab", false},
        {"ab\0cd"s, u"cd", false},
        {"ab\0cd"s, u"ab", true},
        {"r\u00E9s\0um\u00E9"s, u"\u00E9", true},
        {"r\u00E9s\0um\u00E9"s, u"um\u00C9", false},
        {"abc", u"abcd", false},
        {"\xF0\x9F\x98\x80smile", u"\xD83D", true},
        {"caf\xC3", u"\uFFFD", true},
        {"\xE6\x8A\xE6\x8A\xA5", u"\u62A5", true},
        {"\u62A5", u"\u62A4", false},
    };
    GuardedName guard;
    for (const auto& c : cases)
    {
        const NameMatcher matcher(c.keyword.c_str());
        const auto length = static_cast<WORD>(c.name.size());
        EXPECT_EQ(matcher.Matches(guard.PlaceUnpadded(c.name), length), c.matches) << c.name;
        EXPECT_EQ(matcher.MatchesPadded(guard.Place(c.name, ""), length), c.matches) << c.name;
    }
}

// Random names and keywords from pieces that fold alike or nearly alike, so that long
// partial matches, matches across chunks and near misses are common.
TEST(NameMatcher, AgreesWithTheStraightforwardAlgorithmOnRandomCases)
{
    const std::vector<std::u16string> units{
        u"a", u"A", u"e", u"k", u"K", u"\u212A", u"s", u"S", u"\u017F", u"\u00E9", u"\u00C9", u"\u00E8",
        u"\u03C3", u"\u03C2", u"\u03A3", u"\u62A5", u"\u62A4", u"\u0130", u"i", u"-", u"\U0001F600"};
    // Bytes that only a name can hold: a zero, ill-formed sequences.
    const std::vector<std::string> nameOnly{"\0"s, "\xC3"s, "\xE6\x8A"s, "\xFF"s, "\xA9"s};
    std::mt19937 random(20261212);
    GuardedName guard;
    std::vector<std::string> runNames;
    for (int round = 0; round < 20000; ++round)
    {
        std::string name;
        for (size_t pieces = random() % 30; pieces > 0; --pieces)
            name += random() % 25 == 0 ? nameOnly[random() % nameOnly.size()]
                                       : ToUtf8(units[random() % units.size()]);
        std::u16string keyword;
        for (size_t pieces = 1 + random() % 4; pieces > 0; --pieces)
            keyword += units[random() % units.size()];
        // Now and then a keyword taken from the name, respelled.
        if (round % 3 == 0 && !name.empty())
        {
            const std::u16string wide = ToUtf16(name);
            const size_t from = random() % wide.size();
            keyword = wide.substr(from, 1 + random() % 6);
            for (char16_t& unit : keyword)
                unit = unit == u'k' ? u'\u212A' : unit == u'\u00E9' ? u'\u00C9' : unit == u'\u03C2' ? u'\u03A3' : unit;
            if (keyword.find(u'\0') != std::u16string::npos)
                keyword.resize(keyword.find(u'\0'));
            if (keyword.empty())
                keyword.assign(1, u'a');
        }
        ASSERT_TRUE(AgreesWithReference(guard, name, keyword)) << "round " << round;
        // Every 50 rounds, the last names of those rounds as one run.
        runNames.push_back(name);
        if (round % 50 == 49)
        {
            ASSERT_TRUE(RunAgreesWithReference(runNames, keyword)) << "round " << round;
            runNames.clear();
        }
    }
}

// The benchmark's names (ORVA_MATCH_NAMES entries of the generated tree, 200,000 unless
// set) laid out as the name scan lays them out, with the benchmark's keywords and random
// ones: every name's answer, and so every count, is the straightforward algorithm's.
TEST(NameMatcher, AgreesWithTheStraightforwardAlgorithmOnGeneratedNames)
{
    const char* wanted = std::getenv("ORVA_MATCH_NAMES");
    std::vector<std::string> names;
    for (orva::bench::GeneratedEntry& entry :
         orva::bench::GenerateTree(wanted ? std::strtoull(wanted, nullptr, 10) : 200000))
        names.push_back(std::move(entry.name));
    std::vector<BYTE> laidOut;
    std::vector<std::u16string> wide;
    for (const std::string& name : names)
    {
        laidOut.push_back(static_cast<BYTE>(name.size() & 0xFF));
        laidOut.push_back(static_cast<BYTE>(name.size() >> 8));
        laidOut.insert(laidOut.end(), name.begin(), name.end());
        wide.push_back(ToUtf16(name));
        ASSERT_EQ(ToUtf8(wide.back()), name) << "a generated name is not well-formed UTF-8";
    }
    laidOut.resize(laidOut.size() + kPadding);

    std::vector<std::u16string> keywords;
    std::vector<bool> occurs; // the benchmark's keywords occur in every tree this large but one
    for (const orva::bench::BenchKeyword& keyword : orva::bench::BenchKeywords())
    {
        keywords.push_back(ToUtf16(keyword.text));
        occurs.push_back(std::string(keyword.label) != "absent");
    }
    // Pieces of random names, some in capitals, and random pairs of units from names.
    std::mt19937 random(4242);
    for (int i = 0; i < 40; ++i)
    {
        const std::u16string& from = wide[random() % wide.size()];
        std::u16string keyword = from.substr(random() % from.size(), 1 + random() % 5);
        if (i % 2 == 0)
        {
            for (char16_t& unit : keyword)
                unit = unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 0x20)
                       : unit >= 0xE0 && unit <= 0xFE && unit != 0xF7 ? static_cast<char16_t>(unit - 0x20)
                                                                      : unit;
        }
        keywords.push_back(keyword);
        keywords.push_back({wide[random() % wide.size()][0], wide[random() % wide.size()].back()});
    }

    // The names as file records in runs of about a pool block's count.
    const LaidOutRun run(names, /*folders=*/false, "");
    constexpr size_t kRunRecords = 1400;

    occurs.resize(keywords.size(), false);
    for (size_t k = 0; k < keywords.size(); ++k)
    {
        const std::u16string& keyword = keywords[k];
        const NameMatcher matcher(keyword.c_str());
        std::vector<size_t> referenceMatches;
        size_t matches = 0;
        const BYTE* at = laidOut.data();
        for (size_t i = 0; i < names.size(); ++i)
        {
            const bool reference = StrStrIW(wide[i].c_str(), keyword.c_str()) != nullptr;
            const auto length = static_cast<WORD>(at[0] | at[1] << 8);
            const bool padded = matcher.MatchesPadded(reinterpret_cast<const char*>(at + 2), length);
            ASSERT_EQ(padded, reference) << "name \"" << names[i] << "\", keyword \"" << ToUtf8(keyword) << "\"";
            ASSERT_EQ(matcher.Matches(names[i].data(), length), reference) << names[i];
            matches += reference ? 1 : 0;
            if (reference)
                referenceMatches.push_back(i);
            at += 2 + length;
        }
        for (bool wide : matcher.MatchesRuns() ? CompareWidths() : std::vector<bool>{})
        {
            const CompareWidth width(wide);
            std::vector<size_t> runMatches;
            for (size_t first = 0; first < names.size(); first += kRunRecords)
            {
                const std::vector<size_t> found =
                    run.Matches(matcher, first, std::min(kRunRecords, names.size() - first));
                runMatches.insert(runMatches.end(), found.begin(), found.end());
            }
            ASSERT_EQ(runMatches, referenceMatches)
                << "keyword \"" << ToUtf8(keyword) << "\", " << (wide ? 32 : 16) << "-byte compares";
        }
        // The comparison saw names that match, not only names that do not.
        if (occurs[k])
        {
            EXPECT_GT(matches, 0u) << ToUtf8(keyword);
        }
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/TextConversion.h"

#include "platform/LastError.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{
// Fill byte for destinations, set before each conversion. Any byte past the reported count that
// still holds it shows the call wrote nothing there.
constexpr char kGuard = '\x5C';
// char16_t counterpart of kGuard, used to fill wide destinations in the same way.
constexpr char16_t kWideGuard = 0x5C5C;

// One text held in both encodings. kWellFormed is checked in both directions. kIllFormedUtf8 is
// checked only bytes to units, and kIllFormedUtf16 only units to bytes, because each of those maps
// many inputs to the same replacement. The label is shown through SCOPED_TRACE when a check fails.
struct Utf8Case
{
    const char* label;
    std::string utf8;
    std::u16string utf16;
};

// Well-formed text: both directions, exact.
const Utf8Case kWellFormed[] = {
    {"ascii", "abc.txt", u"abc.txt"},
    {"latin", "Caf\xC3\xA9", u"Caf\u00E9"},
    {"cjk", "\xE4\xB8\xAD\xE6\x96\x87.doc", u"\u4E2D\u6587.doc"},
    {"pair", "x\xF0\x9F\x98\x80y", u"x\U0001F600y"},
    {"last-bmp", "\xEF\xBF\xBF", u"\uFFFF"},
    {"highest", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
};

// Ill-formed UTF-8: each maximal ill-formed subpart becomes one U+FFFD.
const Utf8Case kIllFormedUtf8[] = {
    {"truncated-at-end", "a\xE4\xB8", u"a\uFFFD"},
    {"truncated-pair-at-end", "\xF0\x9F\x98", u"\uFFFD"},
    {"truncated-then-ascii", "\xE4\xB8z", u"\uFFFDz"},
    {"overlong-2", "\xC0\xAF", u"\uFFFD\uFFFD"},
    {"overlong-3", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
    {"overlong-4", "\xF0\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
    {"above-10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"lone-continuation", "a\x80" "b", u"a\uFFFDb"},
    {"invalid-byte", "\xFF", u"\uFFFD"},
};

// Ill-formed UTF-16: a lone surrogate becomes U+FFFD.
const Utf8Case kIllFormedUtf16[] = {
    {"lone-high-then-ascii", "\xEF\xBF\xBD" "a", std::u16string{0xD800, u'a'}},
    {"lone-low", "\xEF\xBF\xBD", std::u16string{0xDC00}},
    {"high-at-end", "a\xEF\xBF\xBD", std::u16string{u'a', 0xD83D}},
    {"swapped-pair", "\xEF\xBF\xBD\xEF\xBF\xBD", std::u16string{0xDE00, 0xD83D}},
};

// Uses the two-call pattern: a first call with a null destination and size 0 returns the count,
// then the text is converted into a buffer of exactly that size. The string is then resized to
// what the second call reports, so a failing call (result 0) leaves it empty.
std::string ToBytes(const std::u16string& text, UINT codePage = CP_UTF8)
{
    const int n = WideCharToMultiByte(codePage, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, kGuard);
    out.resize(WideCharToMultiByte(codePage, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr));
    return out;
}

// Mirror of ToBytes for bytes to UTF-16 units, with the same count-then-convert order and the same
// resize to the reported length.
std::u16string ToUnits(const std::string& text, UINT codePage = CP_UTF8)
{
    const int n = MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), nullptr, 0);
    std::u16string out(n, kWideGuard);
    out.resize(MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), out.data(), n));
    return out;
}
// The straightforward reference: pairs stay, every other surrogate becomes U+FFFD.
std::u16string WithLoneSurrogatesReplaced(std::u16string text)
{
    // Example {0xD83D, 0xDE00, 0xD83D}: at i=0 a high is followed by a low, so i skips to 2. At
    // i=2 the high has nothing after it and becomes 0xFFFD. For the swapped {0xDE00, 0xD83D}, both
    // units are replaced.
    for (size_t i = 0; i < text.size(); ++i)
    {
        const bool high = text[i] >= 0xD800 && text[i] <= 0xDBFF;
        const bool lowNext = i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
        // Stepping past the low half keeps it from being tested again on its own and wrongly
        // counted as lone.
        if (high && lowNext)
            ++i;
        else if (text[i] >= 0xD800 && text[i] <= 0xDFFF)
            text[i] = 0xFFFD;
    }
    return text;
}
} // namespace

// Both code pages are run with the same expectations, so CP_ACP must behave exactly as UTF-8 here.
// Each conversion is checked three ways: the counting call, an exact-size conversion with one
// guard unit after it, and a destination one short that must fail without writing past its end.
TEST(TextConversion, CountsConvertsAndRefusesShortBuffersWithoutOverrun)
{
    std::vector<Utf8Case> toWide(std::begin(kWellFormed), std::end(kWellFormed));
    toWide.insert(toWide.end(), std::begin(kIllFormedUtf8), std::end(kIllFormedUtf8));
    for (const auto& c : toWide)
    {
        SCOPED_TRACE(c.label);
        const int n = int(c.utf16.size());
        for (UINT codePage : {CP_ACP, CP_UTF8})
        {
            EXPECT_EQ(MultiByteToWideChar(codePage, 0, c.utf8.data(), int(c.utf8.size()), nullptr, 0), n);
            // One slot larger than needed, so out[n] can show whether the call wrote beyond the n
            // units it was allowed.
            std::u16string out(n + 1, kWideGuard);
            // ASSERT rather than EXPECT, because the substring and guard checks below only mean
            // something if the conversion succeeded.
            ASSERT_EQ(MultiByteToWideChar(codePage, 0, c.utf8.data(), int(c.utf8.size()), out.data(), n), n);
            EXPECT_EQ(out.substr(0, n), c.utf16);
            EXPECT_EQ(out[n], kWideGuard);

            if (n == 1)
                continue; // a size of 0 asks for the count
            // Sized n, but the call is given n - 1, so tight[n - 1] is the unit the failing call
            // must leave alone.
            std::u16string tight(n, kWideGuard);
            // The error is cleared first so the check below proves that this call set
            // ERROR_INSUFFICIENT_BUFFER, not an earlier one.
            SetLastError(ERROR_SUCCESS);
            EXPECT_EQ(MultiByteToWideChar(codePage, 0, c.utf8.data(), int(c.utf8.size()), tight.data(), n - 1), 0);
            EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
            EXPECT_EQ(tight[n - 1], kWideGuard);
        }
    }

    // For units to bytes, the ill-formed UTF-16 cases are added. In them each lone surrogate is
    // expected to come out as the three bytes of U+FFFD.
    std::vector<Utf8Case> toBytes(std::begin(kWellFormed), std::end(kWellFormed));
    toBytes.insert(toBytes.end(), std::begin(kIllFormedUtf16), std::end(kIllFormedUtf16));
    for (const auto& c : toBytes)
    {
        SCOPED_TRACE(c.label);
        // No n == 1 skip is needed here: the shortest byte form in these tables is three bytes
        // ("last-bmp" and "lone-low"), so n - 1 is never 0, which would turn the call into a count
        // request.
        const int n = int(c.utf8.size());
        const int length = int(c.utf16.size());
        for (UINT codePage : {CP_ACP, CP_UTF8})
        {
            EXPECT_EQ(WideCharToMultiByte(codePage, 0, c.utf16.data(), length, nullptr, 0, nullptr, nullptr), n);
            std::string out(n + 1, kGuard);
            ASSERT_EQ(WideCharToMultiByte(codePage, 0, c.utf16.data(), length, out.data(), n, nullptr, nullptr), n);
            EXPECT_EQ(out.substr(0, n), c.utf8);
            EXPECT_EQ(out[n], kGuard);

            std::string tight(n, kGuard);
            SetLastError(ERROR_SUCCESS);
            EXPECT_EQ(WideCharToMultiByte(codePage, 0, c.utf16.data(), length, tight.data(), n - 1, nullptr, nullptr),
                      0);
            EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
            EXPECT_EQ(tight[n - 1], kGuard);
        }
    }
}

// With the strict flags, every ill-formed case must fail even when only counting (null
// destination, size 0). It must fail with 0 and ERROR_NO_UNICODE_TRANSLATION, rather than counting
// replacements. Only CP_UTF8 is checked.
TEST(TextConversion, StrictFlagsRefuseIllFormedInput)
{
    for (const auto& c : kIllFormedUtf8)
    {
        SCOPED_TRACE(c.label);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.utf8.data(), int(c.utf8.size()), nullptr, 0),
                  0);
        EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    }
    for (const auto& c : kIllFormedUtf16)
    {
        SCOPED_TRACE(c.label);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, c.utf16.data(), int(c.utf16.size()), nullptr, 0,
                                      nullptr, nullptr),
                  0);
        EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    }
}

TEST(TextConversion, MinusOneLengthIncludesTheTerminator)
{
    char bytes[16];
    // A length of -1 reads up to the null and counts it: three bytes for U+4E2D, one for 'x' and
    // one for the terminator make 5.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u4E2Dx", -1, nullptr, 0, nullptr, nullptr), 5);
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u4E2Dx", -1, bytes, sizeof bytes, nullptr, nullptr), 5);
    // EXPECT_STREQ relies on the terminator having been written, which the -1 length guarantees.
    EXPECT_STREQ(bytes, "\xE4\xB8\xADx");
    char16_t units[16];
    // In units: one for U+4E2D, one for 'x' and one for the null make 3.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xE4\xB8\xADx", -1, nullptr, 0), 3);
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xE4\xB8\xADx", -1, units, 16), 3);
    EXPECT_EQ(std::u16string(units), u"\u4E2Dx");
}

TEST(TextConversion, OneByteDestinationKeepsTheFirstCharacter)
{
    // Volume registration takes a drive letter this way from "E:\".
    char letter = 0;
    // A length of 4 includes the terminating null, so four bytes are needed and one is too few.
    // The call still fails, yet the check below expects the byte that fit to have been written.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"E:\\", 4, &letter, 1, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(letter, 'E');
}

// Every call runs while the cases array is built, before any check.
TEST(TextConversion, RefusesInvalidArguments)
{
    char bytes[4];
    char16_t units[4];
    const struct
    {
        const char* label;
        int result;
    } cases[] = {
        {"zero source length", WideCharToMultiByte(CP_ACP, 0, u"a", 0, bytes, 4, nullptr, nullptr)},
        {"null source", WideCharToMultiByte(CP_ACP, 0, nullptr, 1, bytes, 4, nullptr, nullptr)},
        {"null destination with size", MultiByteToWideChar(CP_ACP, 0, "a", 1, nullptr, 4)},
        {"negative size", MultiByteToWideChar(CP_ACP, 0, "a", 1, units, -2)},
        {"unknown code page", MultiByteToWideChar(1252, 0, "a", 1, units, 4)},
        {"default char with CP_UTF8", WideCharToMultiByte(CP_UTF8, 0, u"a", 1, bytes, 4, "?", nullptr)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result, 0) << c.label;
    // Because of that order, this reads the code left by the last call evaluated, the CP_UTF8 call
    // given a default char. The other calls are checked only for returning 0.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Under CP_ACP a default char is accepted, and it stands in for a lone surrogate byte for byte.
// Here "a", 0xD800, "b" gives "a?b", and the used flag reports the substitution.
TEST(TextConversion, AnsiDefaultCharReplacesLoneSurrogatesAndIsReported)
{
    const char16_t text[] = {u'a', 0xD800, u'b'};
    char bytes[8] = {};
    BOOL used = FALSE;
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, text, 3, bytes, 8, "?", &used), 3);
    EXPECT_EQ(std::string(bytes, 3), "a?b");
    EXPECT_TRUE(used);
    // Clean text must set used back to FALSE, so the flag is written on every call and not only
    // when a substitution happens.
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, u"ab", 2, bytes, 8, "?", &used), 2);
    EXPECT_FALSE(used);
}

TEST(TextConversion, RandomTextRoundTripsAndRandomBytesStayInBounds)
{
    // Fixed seeds make every failing round repeat on every run.
    std::mt19937 random(12345);
    // Mostly ASCII, so runs long enough for the block copy of ASCII occur, broken up by
    // other characters at every offset.
    const char16_t pool[] = {u'a', u'Z', u'.', u' ', u'0', u'~', u'q', u'M', u'_', u'-', u'x', u'Y',
                             0x00E9, 0x0416, 0x4E2D, 0xFF21, 0xD83D, 0xDE00, 0xD800};
    for (int round = 0; round < 3000; ++round)
    {
        std::u16string text(1 + random() % 40, u'a');
        for (auto& unit : text)
            unit = pool[random() % 4 ? random() % 12 : random() % std::size(pool)];
        const std::string bytes = ToBytes(text);
        const std::u16string back = ToUnits(bytes);
        // Encoding replaces lone surrogates and decoding restores only pairs, so the round trip
        // must equal the text with its lone surrogates replaced.
        EXPECT_EQ(back, WithLoneSurrogatesReplaced(text));
        // A second encoding of the repaired text must give the same bytes, since the repaired text
        // has no lone surrogates left.
        EXPECT_EQ(ToBytes(back), bytes);

        std::string noise(1 + random() % 40, '\0');
        for (auto& b : noise)
            b = static_cast<char>(random() % 4 ? random() % 0x80 : random());
        const int needed = MultiByteToWideChar(CP_UTF8, 0, noise.data(), int(noise.size()), nullptr, 0);
        std::u16string out(needed + 1, kWideGuard);
        ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, noise.data(), int(noise.size()), out.data(), needed), needed);
        // Arbitrary bytes are checked only for count agreement and the guard, not for content.
        ASSERT_EQ(out[needed], kWideGuard);
    }
}

namespace
{
// UTF-8 of `text` written one code point at a time, a lone surrogate as `replacement`.
std::string ReferenceUtf8(const std::u16string& text, const std::string& replacement)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        char32_t code = text[i];
        // Combines a pair into one code point. For 0xD83D 0xDE00: (0x3D << 10) + 0x200 = 0xF600,
        // plus 0x10000 gives 0x1F600. That is the "pair" case, and the last branch encodes it as
        // F0 9F 98 80.
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF)
            code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (code >= 0xD800 && code <= 0xDFFF)
        {
            // The replacement is appended whole, so one lone surrogate adds one byte for "?" or
            // three for U+FFFD.
            out += replacement;
            continue;
        }
        // Branches by code point range. For 0xE9: 0xC0 | (0xE9 >> 6) = 0xC3, then 0x80 | (0xE9 &
        // 0x3F) = 0xA9, which matches the "latin" case.
        if (code < 0x80)
            out += static_cast<char>(code);
        else if (code < 0x800)
            out += {static_cast<char>(0xC0 | code >> 6), static_cast<char>(0x80 | (code & 0x3F))};
        else if (code < 0x10000)
            out += {static_cast<char>(0xE0 | code >> 12), static_cast<char>(0x80 | (code >> 6 & 0x3F)),
                    static_cast<char>(0x80 | (code & 0x3F))};
        else
            out += {static_cast<char>(0xF0 | code >> 18), static_cast<char>(0x80 | (code >> 12 & 0x3F)),
                    static_cast<char>(0x80 | (code >> 6 & 0x3F)), static_cast<char>(0x80 | (code & 0x3F))};
    }
    return out;
}
} // namespace

// A destination with room for three bytes a unit (every name the engine converts) and
// one cut to the exact size must give the same bytes, replacements and errors.
TEST(TextConversion, RoomyAndExactDestinationsAgreeWithTheReference)
{
    // Fixed texts that hit the byte-length boundaries (0x7FF/0x800, 0xFFFF), lone surrogates at
    // both ends and in the middle, and 255 three-byte units (765 bytes).
    const std::u16string awkward[] = {
        u"plain-ascii-name-longer-than-sixteen.txt",
        u"\u00E9l\u00E8ve-\u4E2D\u6587-\u0416\u07FF\u0800\uFFFF",
        std::u16string{u'a', 0xD800, u'b', 0xDC00}, // lone high and lone low
        std::u16string{0xD83D, 0xDE00, 0xD83D},     // a pair, then a high at the end
        std::u16string{0xDE00, 0xD83D, u'x', 0xDBFF, 0xDFFF},
        std::u16string(255, 0x4E2D), // the longest name, all three-byte
        std::u16string(200, u'a') + std::u16string{0xD800} + u"tail",
    };
    std::mt19937 random(777);
    // Values at each UTF-8 length boundary and at both ends of the high and low surrogate ranges,
    // drawn uniformly so lone surrogates are common.
    const char16_t pool[] = {u'a',   u'.',   u'Z',   0x7F,   0x80,   0x7FF,  0x800, 0xE9,
                             0x4E2D, 0xD7FF, 0xE000, 0xD800, 0xDBFF, 0xDC00, 0xDFFF};
    std::vector<std::u16string> texts(std::begin(awkward), std::end(awkward));
    for (int round = 0; round < 500; ++round)
    {
        std::u16string text(1 + random() % 30, u'a');
        for (auto& unit : text)
            unit = pool[random() % std::size(pool)];
        texts.push_back(text);
    }
    for (const std::u16string& text : texts)
    {
        // Replacing lone surrogates changes the text exactly when it has one, so this comparison
        // gives the flag without a second scan.
        const bool hasLone = WithLoneSurrogatesReplaced(text) != text;
        const int length = int(text.size());
        for (const char* defaultChar : {static_cast<const char*>(nullptr), "?"})
        {
            // With no default char the expected replacement is the U+FFFD bytes; with "?" it is
            // one question mark.
            const std::string expected = ReferenceUtf8(text, defaultChar ? "?" : "\xEF\xBF\xBD");
            const int n = int(expected.size());
            // Each unit gives at most three bytes (a pair gives four bytes for two units), so 3 *
            // length always holds the whole result. The sizes therefore test exact, roomy and
            // roomier destinations.
            for (const int size : {n, 3 * length, 3 * length + 7})
            {
                SCOPED_TRACE(testing::Message() << "length " << length << " size " << size << " default "
                                                << (defaultChar ? "?" : "none"));
                std::string out(size + 1, kGuard);
                // 2 is neither TRUE nor FALSE, so the check below proves the call wrote the flag.
                BOOL used = 2;
                ASSERT_EQ(
                    WideCharToMultiByte(CP_ACP, 0, text.data(), length, out.data(), size, defaultChar, &used),
                    n);
                EXPECT_EQ(out.substr(0, n), expected);
                // Even when the destination is larger, nothing past the n bytes written may
                // change.
                EXPECT_EQ(out.find_first_not_of(kGuard, n), std::string::npos);
                EXPECT_EQ(used, hasLone ? TRUE : FALSE);

                std::string strict(size + 1, kGuard);
                SetLastError(ERROR_SUCCESS);
                const int strictResult = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(),
                                                             length, strict.data(), size, nullptr, nullptr);
                // Strict mode must fail on any lone surrogate whatever the destination size, and
                // otherwise give the same count.
                EXPECT_EQ(strictResult, hasLone ? 0 : n);
                // On success the error is expected to stay at ERROR_SUCCESS, so a successful
                // conversion must not set the last error.
                EXPECT_EQ(GetLastError(), hasLone ? ERROR_NO_UNICODE_TRANSLATION : ERROR_SUCCESS);
            }
            // The check is skipped for n of 1, because n - 1 would be 0 and turn the call into a
            // count request.
            if (n > 1)
            {
                std::string tight(n, kGuard);
                SetLastError(ERROR_SUCCESS);
                EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text.data(), length, tight.data(), n - 1,
                                              defaultChar, nullptr),
                          0);
                EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
                EXPECT_EQ(tight[n - 1], kGuard);
            }
        }
    }
}

// Matching folds one unit to one unit. So U+1E9E matches U+00DF, U+03C2 matches U+03C3 (hence
// offset 3 in the Greek case), and U+212A matches 'k', with no expansion to several units.
TEST(StrStrIW, FindsWithSimpleCaseFolding)
{
    const struct
    {
        const char* label;
        const char16_t* text;
        const char16_t* search;
        int expected; // offset of the match, -1 for none
    } cases[] = {
        {"ascii", u"Hello World.txt", u"WORLD", 6},
        {"ascii miss", u"abc", u"abd", -1},
        {"search longer than text", u"ab", u"abc", -1},
        {"empty search", u"abc", u"", 0},
        {"later start after a false one", u"aab", u"AB", 1},
        {"accented", u"Caf\u00E9 Cr\u00E8me", u"CAF\u00C9 CR\u00C8ME", 0},
        {"cyrillic", u"\u041F\u0440\u0438\u0432\u0435\u0442", u"\u043F\u0420\u0418", 0},
        {"chinese", u"\u4E2D\u6587\u6587\u4EF6\u540D.txt", u"\u6587\u4EF6", 2},
        {"full-width latin", u"x\uFF21\uFF22\uFF23", u"\uFF41\uFF42\uFF43", 1},
        {"kelvin sign to k", u"5\u212Aelvin", u"k", 1},
        {"k to kelvin sign", u"kilo", u"\u212A", 0},
        {"greek final sigma", u"\u039F\u0394\u03A5\u03A3\u03A3\u0395\u03A5\u03A3", u"\u03C3\u03C2", 3},
        {"capital sharp s", u"STRA\u1E9EE", u"stra\u00DFe", 0},
        // U+0130 has only full and Turkic foldings, so it matches itself alone.
        {"dotted capital I vs i", u"\u0130stanbul", u"istanbul", -1},
        {"dotted capital I vs I", u"\u0130stanbul", u"Istanbul", -1},
        {"dotted capital I vs itself", u"\u0130STANBUL", u"\u0130stanbul", 0},
        {"dotless i is not I", u"\u0131", u"I", -1},
    };
    for (const auto& c : cases)
    {
        LPWSTR found = StrStrIW(c.text, c.search);
        // The found pointer minus the text start gives the match offset; a null result is mapped
        // to -1.
        EXPECT_EQ(found ? int(found - c.text) : -1, c.expected) << c.label;
    }
    // Null text gives a null result.
    EXPECT_EQ(StrStrIW(nullptr, u"a"), nullptr);
}

// The straightforward reference: fold both texts whole, then an ordinary find.
TEST(StrStrIW, AgreesWithFoldThenFind)
{
    std::mt19937 random(777);
    // Groups of units meant to share a fold: k forms, a forms, ring-a forms and sigma forms. This
    // lets matches cross different spellings.
    const char16_t pool[] = {u'k', u'K', 0x212A, u'a', u'A', 0x00C5, 0x00E5, 0x212B, 0x03C3, 0x03A3, 0x03C2, u'.'};
    auto randomText = [&](size_t maxLength) {
        std::u16string text(1 + random() % maxLength, u'a');
        for (auto& unit : text)
            unit = pool[random() % std::size(pool)];
        return text;
    };
    auto fold = [](std::u16string text) {
        for (auto& unit : text)
            unit = FoldCaseSimple(unit);
        return text;
    };
    // Another spelling of the same folded text, to make long matches.
    auto respell = [&](std::u16string text) {
        // Each drawn unit comes from the same pool as the text, so the loop ends at the latest
        // when it draws the unit itself.
        for (auto& unit : text)
            for (char16_t other = pool[random() % std::size(pool)];; other = pool[random() % std::size(pool)])
                if (FoldCaseSimple(other) == FoldCaseSimple(unit))
                {
                    unit = other;
                    break;
                }
        return text;
    };
    for (int round = 0; round < 5000; ++round)
    {
        const bool longSearch = round % 20 == 0;
        // One round in twenty builds a text of 3 to 120 units; the others build 1 to 12.
        const std::u16string text = longSearch ? randomText(40) + randomText(40) + randomText(40) : randomText(12);
        // Long searches (beyond the keyword's local buffer) that do occur, with a change at
        // the end in every other one.
        std::u16string search = longSearch ? respell(text.substr(text.size() / 4, 3 * text.size() / 4)) : randomText(3);
        // Every 40th round, which is half of the long ones, gets a '.' at the end, so the long
        // search may or may not still occur.
        if (longSearch && round % 40 == 0)
            search.back() = u'.';
        // Folding both whole and doing a plain find gives the expected offset or npos.
        const size_t expected = fold(text).find(fold(search));
        LPWSTR found = StrStrIW(text.c_str(), search.c_str());
        // Mapping a null result to npos lets both outcomes compare with the reference.
        ASSERT_EQ(found ? size_t(found - text.c_str()) : std::u16string::npos, expected)
            << orva::platform::ToUtf8(text) << " / " << orva::platform::ToUtf8(search);
    }
}

// Samples include units that fold to themselves: '@', CJK, an unpaired surrogate 0xD801, and
// U+0130, in line with the Turkic case above.
TEST(StrStrIW, FoldingTableSamples)
{
    const struct
    {
        char16_t unit;
        char16_t folded;
    } cases[] = {{u'A', u'a'}, {u'a', u'a'}, {u'@', u'@'}, {0x00C0, 0x00E0}, {0x0178, 0x00FF},
                 {0x212A, u'k'}, {0x2126, 0x03C9}, {0x0130, 0x0130}, {0x03C2, 0x03C3}, {0x0410, 0x0430},
                 {0xFF3A, 0xFF5A}, {0x4E2D, 0x4E2D}, {0xD801, 0xD801}, {0x1E9E, 0x00DF}, {0x00B5, 0x03BC}};
    for (const auto& c : cases)
        EXPECT_EQ(int(FoldCaseSimple(c.unit)), int(c.folded)) << std::hex << int(c.unit);
}

TEST(StrStrIW, CompareIgnoringCase)
{
    // Equal under simple folding, including U+00DF against U+1E9E.
    EXPECT_EQ(lstrcmpiW(u"ReadMe.TXT", u"readme.txt"), 0);
    EXPECT_EQ(lstrcmpiW(u"stra\u00DFe", u"STRA\u1E9EE"), 0);
    EXPECT_LT(lstrcmpiW(u"abc", u"ABD"), 0);
    EXPECT_GT(lstrcmpiW(u"abcd", u"ABC"), 0);
    // A null string sorts before the empty string.
    EXPECT_LT(lstrcmpiW(nullptr, u""), 0);
    // lstrlenW counts UTF-16 units, and a null string counts as 0.
    EXPECT_EQ(lstrlenW(u"\u4E2D\u6587"), 2);
    EXPECT_EQ(lstrlenW(nullptr), 0);
}

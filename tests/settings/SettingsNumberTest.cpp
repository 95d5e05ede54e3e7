// SPDX-License-Identifier: GPL-3.0-or-later
#include "SettingsNumber.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace
{
// One UTF-16 input and the value it must parse to.
template <typename T> struct Case
{
    std::u16string text;
    T expected;
};

// Leading whitespace is skipped, and parsing stops at the first non-digit ("-42kb" gives -42,
// "0x10" gives 0). Values past either end clamp to the limit rather than wrapping, and an empty
// text or a lone sign gives 0.
TEST(SettingsNumber, Int64FollowsTheConversionRulesAndSaturates)
{
    using Limits = std::numeric_limits<LONGLONG>;
    const Case<LONGLONG> cases[] = {
        {u"8388608", 8388608},
        {u"\t 1048576", 1048576},
        {u"-42kb", -42},
        {u"9223372036854775807", Limits::max()},
        {u"9223372036854775808", Limits::max()},
        {u"99999999999999999999999", Limits::max()},
        {u"-9223372036854775808", Limits::min()},
        {u"-99999999999999999999999", Limits::min()},
        {u"0x10", 0},
        {u"", 0},
        {u"-", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseInt64(c.text.c_str()), c.expected) << std::string(c.text.begin(), c.text.end());
}

// A sign must touch its digits: "- 1" gives 0, while "+12" is accepted.
TEST(SettingsNumber, Int32SaturatesAtBothEnds)
{
    using Limits = std::numeric_limits<LONG>;
    const Case<LONG> cases[] = {
        {u"2147483647", Limits::max()},
        {u"2147483648", Limits::max()},
        {u"-2147483648", Limits::min()},
        {u"-2147483649", Limits::min()},
        {u"+12", 12},
        {u"- 1", 0},
        {u"\n\r\v\f 5", 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseInt32(c.text.c_str()), c.expected) << std::string(c.text.begin(), c.text.end());
}

// Digits are read as hex with or without 0x/0X. A minus negates modulo 2^32 ("-0x2" gives
// 0xFFFFFFFE). More than 32 bits saturates to 0xFFFFFFFF, even when negative. "12G4" stops at G
// and gives 0x12.
TEST(SettingsNumber, UnsignedHexTakesPrefixSignAndSaturates)
{
    const Case<DWORD> cases[] = {
        {u"0x1F", 31},
        {u"1F", 31},
        {u"0X1f", 31},
        {u"0xZZ", 0},
        {u"0x", 0},
        {u"-1", 0xFFFFFFFFu},
        {u"-0x2", 0xFFFFFFFEu},
        {u"FFFFFFFF", 0xFFFFFFFFu},
        {u"100000000", 0xFFFFFFFFu},
        {u"-100000000", 0xFFFFFFFFu},
        {u"  +0x000186A0", 100000},
        {u"12G4", 0x12},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseUInt32Hex(c.text.c_str()), c.expected) << std::string(c.text.begin(), c.text.end());
}
} // namespace

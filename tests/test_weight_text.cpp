// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdint>

#include "scale/weight_text.h"

namespace {

struct Case {
    std::uint32_t magnitude;
    const char* dot;
    const char* comma;
};

// Every magnitude the operator may meet: fixed notation up to 99999, five
// significant digits with an exponent from 100000 on, rounded half up on the
// sixth digit alone, trailing zeros of the mantissa dropped.
constexpr Case kCases[] = {
    {0, "0.0", "0,0"},
    {7, "7.0", "7,0"},
    {10, "10.0", "10,0"},
    {1234, "1234.0", "1234,0"},
    {12345, "12345.0", "12345,0"},
    {99999, "99999.0", "99999,0"},
    {100000, "1E5", "1E5"},
    {100004, "1E5", "1E5"},
    {100005, "1.0001E5", "1,0001E5"},
    {120000, "1.2E5", "1,2E5"},
    {123454, "1.2345E5", "1,2345E5"},
    {123455, "1.2346E5", "1,2346E5"},
    {123456, "1.2346E5", "1,2346E5"},
    {199995, "2E5", "2E5"},
    {999994, "9.9999E5", "9,9999E5"},
    {999995, "1E6", "1E6"},
    {1000000, "1E6", "1E6"},
    {1234567, "1.2346E6", "1,2346E6"},
    {8388608, "8.3886E6", "8,3886E6"},
    {9999949, "9.9999E6", "9,9999E6"},
    {9999950, "1E7", "1E7"},
    {10000000, "1E7", "1E7"},
    {16777215, "1.6777E7", "1,6777E7"},
    // Beyond what a reply carries, the rule still holds up to the type's end.
    {99999999, "1E8", "1E8"},
    {4294967295, "4.295E9", "4,295E9"},
};

TEST(WeightText, FixedUpToFiveDigitsThenExponentWithEitherSeparator)
{
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.magnitude);
        EXPECT_EQ(weight_text(c.magnitude, "."), c.dot);
        EXPECT_EQ(weight_text(c.magnitude, ","), c.comma);
    }
}

TEST(WeightText, StaysWithinEightCharactersOverTheWholeRange)
{
    // The weight box is sized for at most eight characters.
    for (std::uint32_t m = 0; m <= 16777215; m += 997) {
        const auto text = weight_text(m, ".");
        ASSERT_GE(text.size(), 3u) << m;
        ASSERT_LE(text.size(), 8u) << m;
    }
}

TEST(WeightText, EmptySeparatorLeavesNothingBetweenTheDigits)
{
    EXPECT_EQ(weight_text(1234, ""), "12340");
    EXPECT_EQ(weight_text(123456, ""), "12346E5");
}

}  // namespace

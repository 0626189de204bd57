// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "text/int_text.h"

namespace {

// Checks parse_int32 against a fixed table: a row pairs a text with the number it must give, or
// with no value when the text must be refused. One test walks the rows and compares the two
// optionals, so a new form needs just a new row. The rows share no state, and their order carries
// no meaning beyond the group headings.
struct Case {
    // A view rather than a C string, so a row can set its own length: "12345" cut to 2 characters
    // must give 12, and "9600" with length 5 takes in the zero byte and must fail.
    std::string_view text;
    // Zero and -1 are real results here ("-0" gives 0, "$ffffffff" gives -1), so refusal needs a
    // state of its own outside the number range.
    std::optional<std::int32_t> expected;
};

constexpr std::optional<std::int32_t> kError = std::nullopt;

// The texts of the speed box and of the integer settings go through the same
// conversion; one table covers both.
const Case kCases[] = {
    // Decimal forms of one speed.
    {"9600", 9600},
    {" 9600", 9600},
    {"   9600", 9600},
    {"+9600", 9600},
    {"09600", 9600},
    {"0000000000009600", 9600},
    {"9600 ", kError},
    {"96OO", kError},
    {"9600x", kError},
    {"96 00", kError},
    {"\t9600", kError},
    {" \t9600", kError},
    {"+ 9600", kError},
    {"++9600", kError},
    {"+-9600", kError},
    {"- 5", kError},
    {std::string_view("9600\0", 5), kError},
    // Only the view is read, never what lies after it.
    {std::string_view("12345", 2), 12},
    {std::string_view("0x1F", 2), kError},
    {std::string_view("$1F", 1), kError},
    {std::string_view("-7", 1), kError},
    {"0", 0},
    {"-0", 0},
    {"+0", 0},
    {"-5", -5},
    {"1500", 1500},
    // Hexadecimal forms.
    {"$2580", 9600},
    {"x2580", 9600},
    {"X2580", 9600},
    {"0x2580", 9600},
    {"0X2580", 9600},
    {"$12C", 300},
    {"$12c", 300},
    {"0x1F", 31},
    {"$1F", 31},
    {"  $1f", 31},
    {"$0", 0},
    {"0x0", 0},
    {"$ 1F", kError},
    {"$1F ", kError},
    {"$1G", kError},
    {"0x", kError},
    {"0X", kError},
    {"$", kError},
    {"x", kError},
    {"00x10", kError},
    {"0$10", kError},
    {"$$10", kError},
    {"0xx10", kError},
    {"-$10", kError},
    {"+$10", kError},
    {"-0x10", kError},
    {"+x10", kError},
    // 32-bit limits.
    {"2147483647", 2147483647},
    {"+2147483647", 2147483647},
    {"-2147483648", INT32_MIN},
    {"-00002147483648", INT32_MIN},
    {"2147483648", kError},
    {"-2147483649", kError},
    {"99999999999", kError},
    {"-99999999999", kError},
    {"99999999999999999999999999999999999999", kError},
    {"0xFFFFFFFF", -1},
    {"$ffffffff", -1},
    {"$80000000", INT32_MIN},
    {"$7FFFFFFF", 2147483647},
    {"$100000000", kError},
    {"$123456789", kError},
    {"$000000001", 1},
    {"0x0000000000FFFFFFFF", -1},
    {"$0000000000000000000000000000", 0},
    // Nothing to read.
    {"", kError},
    {" ", kError},
    {"     ", kError},
    {"+", kError},
    {"-", kError},
    {"abc", kError},
    {"yes", kError},
    {"true", kError},
};

TEST(ParseInt32, ConvertsTableOfTexts)
{
    for (const Case& c : kCases) {
        // The length is printed too, since trailing blanks and an embedded zero byte are hard to
        // see in the text.
        SCOPED_TRACE(testing::Message() << "text \"" << c.text << "\" (" << c.text.size() << " chars)");
        EXPECT_EQ(parse_int32(c.text), c.expected);
    }
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/int_text.h"

#include <cstddef>

namespace {

constexpr bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

constexpr int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Digits only, up to the end of the text; the magnitude may reach 2^31 so
// that "-2147483648" fits, and growth stops as soon as it is out of range.
std::optional<std::int32_t> parse_decimal(std::string_view text)
{
    bool negative = false;
    std::size_t pos = 0;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    if (pos == text.size())
        return std::nullopt;

    constexpr std::int64_t limit = std::int64_t{1} << 31;
    std::int64_t magnitude = 0;
    for (; pos < text.size(); ++pos) {
        if (!is_digit(text[pos]))
            return std::nullopt;
        magnitude = magnitude * 10 + (text[pos] - '0');
        if (magnitude > limit)
            return std::nullopt;
    }
    if (negative)
        return static_cast<std::int32_t>(-magnitude);
    if (magnitude == limit)
        return std::nullopt;
    return static_cast<std::int32_t>(magnitude);
}

// Hex digits up to the end of the text; leading zeros do not count towards
// the eight significant digits.
std::optional<std::int32_t> parse_hex(std::string_view digits)
{
    if (digits.empty())
        return std::nullopt;
    std::uint32_t bits = 0;
    int significant = 0;
    for (char c : digits) {
        const int value = hex_digit_value(c);
        if (value < 0)
            return std::nullopt;
        if (significant == 0 && value == 0)
            continue;
        if (++significant > 8)
            return std::nullopt;
        bits = (bits << 4) | static_cast<std::uint32_t>(value);
    }
    // Two's complement reinterpretation, written out so it needs no
    // implementation-defined narrowing.
    if (bits >= 0x80000000u)
        return static_cast<std::int32_t>(static_cast<std::int64_t>(bits) - (std::int64_t{1} << 32));
    return static_cast<std::int32_t>(bits);
}

}  // namespace

std::optional<std::int32_t> parse_int32(std::string_view text)
{
    std::size_t start = 0;
    while (start < text.size() && text[start] == ' ')
        ++start;
    text.remove_prefix(start);
    if (text.empty())
        return std::nullopt;

    if (text[0] == '$' || text[0] == 'x' || text[0] == 'X')
        return parse_hex(text.substr(1));
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return parse_hex(text.substr(2));
    return parse_decimal(text);
}

// SPDX-License-Identifier: GPL-3.0-or-later
// parse_int32 against a second, deliberately plain reading of the same rules:
// spaces, then a signed decimal in the 32-bit range, or a hexadecimal after
// "$", "x", "X", "0x" or "0X" whose value fits in 32 bits.

#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "text/int_text.h"

namespace {

bool all_of_class(std::string_view text, bool (*in_class)(char))
{
    for (char c : text)
        if (!in_class(c))
            return false;
    return true;
}

bool is_decimal_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_hex_digit(char c)
{
    return is_decimal_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The digits' value, or nothing when it does not even fit in 64 bits.
std::optional<std::uint64_t> digits_value(std::string_view digits, int base)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (error != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

std::optional<std::int32_t> reference_decimal(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !all_of_class(text, is_decimal_digit))
        return std::nullopt;
    const auto magnitude = digits_value(text, 10);
    if (!magnitude || *magnitude > (std::uint64_t{1} << 31))
        return std::nullopt;
    const std::int64_t value = negative ? -static_cast<std::int64_t>(*magnitude)
                                        : static_cast<std::int64_t>(*magnitude);
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> reference_hex(std::string_view digits)
{
    if (digits.empty() || !all_of_class(digits, is_hex_digit))
        return std::nullopt;
    const auto value = digits_value(digits, 16);
    if (!value || *value > 0xFFFFFFFFu)
        return std::nullopt;
    const std::uint32_t bits = static_cast<std::uint32_t>(*value);
    return std::bit_cast<std::int32_t>(bits);  // the same 32 bits, as signed
}

std::optional<std::int32_t> reference_parse(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return std::nullopt;
    text.remove_prefix(first);
    if (text.starts_with("0x") || text.starts_with("0X"))
        return reference_hex(text.substr(2));
    if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X'))
        return reference_hex(text.substr(1));
    return reference_decimal(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::int32_t> got = parse_int32(text);
    if (got != reference_parse(text))
        __builtin_trap();

    // A value that was read writes back as decimal text that reads the same.
    if (got) {
        char buffer[16];
        const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, *got);
        if (error != std::errc{} || parse_int32(std::string_view(buffer, end - buffer)) != got)
            __builtin_trap();
    }
    return 0;
}

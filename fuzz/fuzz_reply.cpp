// SPDX-License-Identifier: GPL-3.0-or-later
// A received block as the receive handler sees it: up to 30 bytes in a
// zero-filled buffer, decoded, and the magnitude turned into the weight text
// with both common separators.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "scale/reply_frame.h"
#include "scale/weight_text.h"

namespace {

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The shape every weight text must have, and how close it lies to the
// magnitude it stands for.
void check_weight_text(std::uint32_t magnitude, const std::string& text, char separator)
{
    require(text.size() >= 3 && text.size() <= 8);
    require(
        std::all_of(text.begin(), text.end(), [&](char c) { return is_digit(c) || c == separator || c == 'E'; }));
    require(std::count(text.begin(), text.end(), separator) <= 1);
    require(is_digit(text.front()) && is_digit(text.back()));

    const std::size_t e = text.find('E');
    if (magnitude <= 99999) {
        // Fixed notation: the exact digits, the separator, "0".
        require(e == std::string::npos);
        require(text == std::to_string(magnitude) + separator + '0');
        return;
    }

    // Exponent notation: d[<sep>dddd]E<5..7>, no trailing zero in the mantissa.
    require(e != std::string::npos && text.find('E', e + 1) == std::string::npos);
    const std::string mantissa_text = text.substr(0, e);
    const std::string exponent_text = text.substr(e + 1);
    require(exponent_text.size() == 1 && exponent_text[0] >= '5' && exponent_text[0] <= '7');
    const int exponent = exponent_text[0] - '0';

    require(mantissa_text[0] >= '1' && mantissa_text[0] <= '9');
    std::string digits(1, mantissa_text[0]);
    if (mantissa_text.size() > 1) {
        require(mantissa_text[1] == separator && mantissa_text.size() >= 3 && mantissa_text.size() <= 6);
        digits.append(mantissa_text, 2);
        require(digits.back() != '0');
    }
    require(std::all_of(digits.begin(), digits.end(), is_digit));

    // The mantissa in whole units of the fifth significant digit, so the text
    // stands for q * unit. Rounding half up puts the magnitude in
    // [q*unit - unit/2, q*unit + unit/2), doubled here to stay in integers.
    digits.resize(5, '0');
    const std::uint64_t q = std::strtoull(digits.c_str(), nullptr, 10);
    std::uint64_t unit = 1;
    for (int i = 0; i < exponent - 4; ++i)
        unit *= 10;
    const std::uint64_t twice_shown = 2 * q * unit;
    const std::uint64_t twice_magnitude = 2 * std::uint64_t{magnitude};
    require(twice_shown <= twice_magnitude + unit && twice_magnitude < twice_shown + unit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::uint8_t buffer[kReceiveBufferSize] = {};
    const std::size_t count = std::min(size, kReceiveBufferSize);
    std::copy(data, data + count, buffer);

    const auto reading = decode_reply(buffer);
    const bool tagged = buffer[0] == 'G' && buffer[1] == 'W';
    require(reading.has_value() == tagged);
    if (!reading)
        return 0;

    require(reading->negative == (buffer[2] == '-'));
    require(reading->magnitude == (std::uint32_t{buffer[3]} << 16 | std::uint32_t{buffer[4]} << 8 | buffer[5]));

    // The simulator's encoder gives back the same frame, the sign as "+" or "-".
    const ReplyFrame frame = encode_reply(*reading);
    require(std::equal(frame.begin(), frame.begin() + 2, buffer) &&
            std::equal(frame.begin() + 3, frame.end(), buffer + 3));
    require(frame[2] == (reading->negative ? '-' : '+'));
    const auto again = decode_reply(frame);
    require(again && again->negative == reading->negative && again->magnitude == reading->magnitude);

    const std::string dot = weight_text(reading->magnitude, ".");
    const std::string comma = weight_text(reading->magnitude, ",");
    check_weight_text(reading->magnitude, dot, '.');
    check_weight_text(reading->magnitude, comma, ',');
    std::string comma_as_dot = comma;
    std::replace(comma_as_dot.begin(), comma_as_dot.end(), ',', '.');
    require(comma_as_dot == dot);
    return 0;
}

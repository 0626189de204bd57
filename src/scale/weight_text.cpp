// SPDX-License-Identifier: GPL-3.0-or-later
#include "scale/weight_text.h"

#include <cstdint>

namespace {

constexpr std::uint32_t kLargestFixed = 99999;  // five integer digits
constexpr int kSignificantDigits = 5;

}  // namespace

std::string weight_text(double magnitude, std::string_view decimal_separator)
{
    // Magnitudes are whole numbers below 2^24, so the double holds them exactly
    // and the digits below are the exact decimal digits.
    const auto m = static_cast<std::uint32_t>(magnitude);
    if (m <= kLargestFixed) {
        std::string text = std::to_string(m);
        text += decimal_separator;
        text += '0';
        return text;
    }

    const std::string digits = std::to_string(m);  // 6 to 8 digits
    int exponent = static_cast<int>(digits.size()) - 1;
    std::uint32_t q = static_cast<std::uint32_t>(std::stoul(digits.substr(0, kSignificantDigits)));
    if (digits[kSignificantDigits] >= '5')
        ++q;
    if (q == 100000) {  // the carry made a new leading digit
        q = 10000;
        ++exponent;
    }

    std::string mantissa = std::to_string(q);
    while (mantissa.size() > 1 && mantissa.back() == '0')
        mantissa.pop_back();

    std::string text(1, mantissa[0]);
    if (mantissa.size() > 1) {
        text += decimal_separator;
        text.append(mantissa, 1);
    }
    text += 'E';
    text += std::to_string(exponent);
    return text;
}

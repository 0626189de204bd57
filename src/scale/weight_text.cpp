// SPDX-License-Identifier: GPL-3.0-or-later
#include "scale/weight_text.h"

namespace {

// Formats a magnitude from its decimal digits, without floating point. Small values just gain a
// zero decimal; larger ones are cut to five digits, rounded by the sixth and stripped of trailing
// zeros.
constexpr std::uint32_t kLargestFixed = 99999;  // five integer digits
constexpr int kSignificantDigits = 5;

}  // namespace

std::string weight_text(std::uint32_t magnitude, std::string_view decimal_separator)
{
    if (magnitude <= kLargestFixed) {
        std::string text = std::to_string(magnitude);
        text += decimal_separator;
        text += '0';
        return text;
    }

    const std::string digits = std::to_string(magnitude);  // 6 to 10 digits
    int exponent = static_cast<int>(digits.size()) - 1;
    // For 123456 this is 12345; the sixth digit, 6, then raises it to 12346.
    std::uint32_t q = static_cast<std::uint32_t>(std::stoul(digits.substr(0, kSignificantDigits)));
    if (digits[kSignificantDigits] >= '5')
        ++q;
    // 999995 rounds up from 99999 to 100000, so it becomes 10000 with exponent 6, shown as "1E6".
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

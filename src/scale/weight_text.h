// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <string>
#include <string_view>

// A magnitude from 0 to 16777215 as the operator sees it: "12345.0" up to
// five integer digits, then five significant digits in exponent form ("1.2346E5").
std::string weight_text(double magnitude, std::string_view decimal_separator);

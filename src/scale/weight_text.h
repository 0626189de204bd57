// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// A magnitude as the operator sees it: "12345.0" up to five integer digits,
// then five significant digits in exponent form ("1.2346E5"), rounded half up.
// A reply carries at most 16777215, which takes eight characters at most.
std::string weight_text(std::uint32_t magnitude, std::string_view decimal_separator);

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one text-to-integer conversion of the program, shared by the settings
// file and the speed box: optional blanks, then either a signed decimal in the
// 32-bit range or a hexadecimal after "$", "x", "X", "0x" or "0X" whose 32 bits
// are taken as signed. Nothing may follow the number.

#include <cstdint>
#include <optional>
#include <string_view>

std::optional<std::int32_t> parse_int32(std::string_view text);

// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/settings_values.h"

#include <algorithm>
#include <cstdint>

#include "text/int_text.h"

// Turns stored setting texts into control values; a text that parse_int32 rejects gives the
// caller's default instead of an error.
bool setting_to_bool(std::string_view stored, bool default_value)
{
    const auto value = parse_int32(stored);
    return value ? *value != 0 : default_value;
}

int setting_to_int(std::string_view stored, int default_value)
{
    return parse_int32(stored).value_or(default_value);
}

int delay_position_from_setting(int stored)
{
    // The spinner keeps only a signed 16-bit position; cut first, then clamp.
    const auto low = static_cast<std::uint16_t>(static_cast<std::uint32_t>(stored) & 0xFFFFu);
    // 65636 is cut to 100 and stays 100; 40000 becomes -25536 and so clamps to 0, not 999.
    const int position = low >= 0x8000u ? static_cast<int>(low) - 0x10000 : static_cast<int>(low);
    return std::clamp(position, kDelayMin, kDelayMax);
}

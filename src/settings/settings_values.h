// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <string>
#include <string_view>

// How the stored texts of the boolean and integer keys become control values.
bool setting_to_bool(std::string_view stored, bool default_value);
int setting_to_int(std::string_view stored, int default_value);

inline constexpr int kDelayMin = 0;
inline constexpr int kDelayMax = 999;
// The spinner holds 16 bits and stays within 0..999.
int delay_position_from_setting(int stored);

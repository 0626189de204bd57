// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The temporary files a save writes beside the settings file, on every OS:
// the settings file's name, a dot, random letters or digits and ".tmp", so
// that they cannot be taken for an operator's own copy such as
// "scale-display.ini.backup".

#include <chrono>
#include <cstddef>
#include <string_view>

inline constexpr std::string_view kSettingsTempSuffix = ".tmp";

// A save is done with its temporary file within seconds; one this old was
// left by a writer that died and may be removed.
inline constexpr std::chrono::seconds kStaleSettingsTempAge = std::chrono::minutes(10);

// Whether name is one of settings_name's temporary files with random_length
// random characters.
bool is_settings_temp_name(std::string_view name, std::string_view settings_name, std::size_t random_length);

// Whether a temporary file last written age ago was left behind.
bool is_stale_settings_temp_age(std::chrono::seconds age);

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The text of an INI-style settings file: sections in square brackets,
// "name=value" lines, names matched without regard to letter case. Pure
// text in, text out; reading and replacing the file is settings_store's.

#include <optional>
#include <string>
#include <string_view>

// The stored value of section/key, nothing when the section or the key is
// missing. Blanks around the value and one pair of matching quotes are
// dropped; the result is cut to 2047 characters (not bytes) and is UTF-8.
std::optional<std::string> profile_value(std::string_view text, std::string_view section, std::string_view key);

// False for names and values that would split a line or be read back as
// something else.
bool can_be_written(std::string_view section, std::string_view key, std::string_view value);

// text with section/key set to value and every other line kept: the key in
// its place, or added at the end of its section, or the section added at the
// end of the text.
std::string with_key_set(std::string_view text, std::string_view section, std::string_view key,
                         std::string_view value);

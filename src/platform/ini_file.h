// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A reader and writer of INI-style settings files: sections in square
// brackets, "name=value" lines, names matched without regard to letter case.

#include <string>
#include <string_view>

// The stored value of section/key, or default_value when the file, the section
// or the key is missing. Blanks around the value and one pair of matching
// quotes are dropped; the result is cut to 2047 characters.
std::string read_profile_string(std::string_view section, std::string_view key, std::string_view default_value,
                                const std::string& path);

// Sets one key and keeps every other line. The file on disk is replaced
// atomically, so it is always either the old or the new one. False when the
// file or its folder cannot be written.
bool write_profile_string(std::string_view section, std::string_view key, std::string_view value,
                          const std::string& path);

// The program's path with its extension replaced by ".ini".
std::string settings_path_for(std::string_view program_path);

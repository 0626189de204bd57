// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Keys of an INI-style settings file read or written, as the program's
// first version did through the system's private-profile calls: each call
// opens the file, reads or sets its keys, and is done with it.

#include <span>
#include <string>
#include <string_view>

// The stored value of section/key, or default_value when the file, the section
// or the key is missing. Blanks around the value and one pair of matching
// quotes are dropped; the result is cut to 2047 characters. A file that
// cannot be read, or is larger than a settings file can be, reads as missing.
std::string read_profile_string(std::string_view section, std::string_view key, std::string_view default_value,
                                const std::string& path);

// Sets one key and keeps every other line. A reader finds either the old or
// the new file, even after a power cut (settings_store.h). False when the
// file cannot be written safely.
bool write_profile_string(std::string_view section, std::string_view key, std::string_view value,
                          const std::string& path);

struct ProfileEntry {
    std::string_view section;
    std::string_view key;
    std::string_view value;
};

// Sets the keys in one save, one after the other: the file's bytes are those
// that write_profile_string for each in turn leaves, but a reader finds all
// of them new or none, and another save goes before or after all of them.
// False, with nothing written, when any of them cannot be written or the
// file cannot be written safely.
bool write_profile_strings(std::span<const ProfileEntry> entries, const std::string& path);

// The program's path with its extension replaced by ".ini".
std::string settings_path_for(std::string_view program_path);

// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ini_file.h"

#include "text/ini_text.h"
#include "platform/settings_store.h"

// Works on the settings file as one text: a read loads it and looks the key up, while a write
// hands update_settings_file a function that turns the old contents into the new.
std::string read_profile_string(std::string_view section, std::string_view key, std::string_view default_value,
                                const std::string& path)
{
    std::string contents;
    if (load_settings_file(path, contents) != LoadResult::ok)
        return std::string(default_value);
    // The default replaces only an absent result; a value that is present but empty is returned as
    // it is.
    return profile_value(contents, section, key).value_or(std::string(default_value));
}

bool write_profile_string(std::string_view section, std::string_view key, std::string_view value,
                          const std::string& path)
{
    if (path.empty() || !can_be_written(section, key, value))
        return false;
    return update_settings_file(
        path, [&](const std::string& contents) { return with_key_set(contents, section, key, value); });
}

bool write_profile_strings(std::span<const ProfileEntry> entries, const std::string& path)
{
    if (path.empty())
        return false;
    // Every entry is checked before the update starts, so one bad entry leaves the file untouched.
    for (const ProfileEntry& entry : entries)
        if (!can_be_written(entry.section, entry.key, entry.value))
            return false;
    return update_settings_file(path, [&](const std::string& contents) {
        std::string text = contents;
        // Each edit starts from the previous one's result.
        for (const ProfileEntry& entry : entries)
            text = with_key_set(text, entry.section, entry.key, entry.value);
        return text;
    });
}

std::string settings_path_for(std::string_view program_path)
{
    const std::size_t separator = program_path.find_last_of("\\/:");
    const std::size_t dot = program_path.rfind('.');
    // A dot in a folder name is no extension: in "/opt/app.v2/scale" the dot at 8 precedes the
    // slash at 11, giving "/opt/app.v2/scale.ini".
    const bool has_extension = dot != std::string_view::npos &&
        (separator == std::string_view::npos || dot > separator);
    std::string result(program_path.substr(0, has_extension ? dot : program_path.size()));
    result += ".ini";
    return result;
}

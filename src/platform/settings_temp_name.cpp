// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/settings_temp_name.h"

// Recognises a save's leftover temporary files in two separate tests, one on the exact shape of
// the name and one on age.
bool is_settings_temp_name(std::string_view name, std::string_view settings_name, std::size_t random_length)
{
    // The length is compared first, so the indexing and substr calls after it stay inside name:
    // for "a.ini" with 6 random characters it must be 5 + 1 + 6 + 4 = 16.
    if (name.size() != settings_name.size() + 1 + random_length + kSettingsTempSuffix.size() ||
        name.substr(0, settings_name.size()) != settings_name || name[settings_name.size()] != '.' ||
        name.substr(name.size() - kSettingsTempSuffix.size()) != kSettingsTempSuffix)
        return false;
    for (const char c : name.substr(settings_name.size() + 1, random_length))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    return true;
}

bool is_stale_settings_temp_age(std::chrono::seconds age)
{
    return age >= kStaleSettingsTempAge;
}

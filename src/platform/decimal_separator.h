// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <string>
#include <string_view>

// The decimal separator the weight is shown with, from the locale's item:
// the item when it is at most one character, "." when it is longer.
std::string decimal_separator_from_item(std::string_view item);

enum class LocaleRead {
    AtStart,  // the thread's locale as the program started with it
    AfterSettingsChange,  // the user's default locale, made the thread's own
};

// Reads the user's locale now; "." when it has no usable separator.
std::string read_decimal_separator(LocaleRead when);

// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/decimal_separator.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/text_encoding.h"
#else
#include <clocale>
#include <langinfo.h>
#include <locale.h>
#endif

std::string decimal_separator_from_item(std::string_view item)
{
    if (item.size() > 1)
        return ".";
    return std::string(item);
}

#ifdef _WIN32

std::string read_decimal_separator(LocaleRead when)
{
    LCID locale = GetThreadLocale();
    if (when == LocaleRead::AfterSettingsChange) {
        SetThreadLocale(LOCALE_USER_DEFAULT);
        locale = LOCALE_USER_DEFAULT;
    }
    // Room for one character and its terminator: a longer separator fails.
    // Wide, so a separator outside the ANSI code page comes through whole.
    wchar_t item[2] = {};
    if (GetLocaleInfoW(locale, LOCALE_SDECIMAL, item, 2) == 0)
        return ".";
    return from_wide(item);
}

#else

std::string read_decimal_separator(LocaleRead)
{
    // The environment decides the user's locale here; reading it through a
    // locale object of our own leaves the process's C locale alone.
    locale_t locale = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr))
        return ".";
    const char* item = nl_langinfo_l(RADIXCHAR, locale);
    std::string separator = item ? decimal_separator_from_item(item) : ".";
    freelocale(locale);
    return separator;
}

#endif

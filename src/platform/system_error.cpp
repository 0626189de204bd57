// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/system_error.h"

#include <iterator>

#ifdef _WIN32
#include <windows.h>

#include "platform/text_encoding.h"
#else
#include <system_error>
#endif

namespace {

bool is_trailing_junk(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u <= ' ' || u == 0x7F || c == '.';
}

}  // namespace

std::string system_error_text(int code)
{
#ifdef _WIN32
    // Wide: the text is in the user's language, which the ANSI code page
    // may not be able to spell.
    wchar_t buffer[512] = {};
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                        buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
    std::string text = from_wide(std::wstring_view(buffer, length));
#else
    std::string text = std::generic_category().message(code);
#endif
    while (!text.empty() && is_trailing_junk(text.back()))
        text.pop_back();
    return text;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's one rule for text: inside, every text is UTF-8, from the
// settings file to the boxes. Where text crosses into Windows it goes through
// the wide (UTF-16) calls and is converted here; no 8-bit "A" call is given
// text, since their code page differs from one machine to the next and cannot
// hold every name a folder or port may have. (The serial port's CreateEventA
// makes unnamed events, so no text goes through it.)
//
// The one 8-bit text that still comes in is a settings file written by the
// program's first version, in the ANSI code page of its machine: a file that
// is not valid UTF-8 is taken to be one of those (see ini_text.cpp).

#include <filesystem>
#include <string>
#include <string_view>

// Well-formed UTF-8: no stray or missing continuation bytes, no overlong
// forms, no surrogates, nothing above U+10FFFF. Plain ASCII is UTF-8.
bool is_utf8(std::string_view text);

// Text in the ANSI code page as UTF-8. On Windows the code page is the
// system's own (CP_ACP, 1251 on a Bulgarian Windows); elsewhere, where there
// is none, it is Windows-1251, that of the stations the program was first
// written for.
std::string ansi_to_utf8(std::string_view text);

// A UTF-8 path as the file system takes it (on Windows a std::string path
// would be read in the ANSI code page).
std::filesystem::path path_from_utf8(std::string_view utf8);

#ifdef _WIN32
// Invalid UTF-8 becomes U+FFFD; UTF-16 without its pair does too.
std::wstring to_wide(std::string_view utf8);
std::string from_wide(std::wstring_view wide);
#endif

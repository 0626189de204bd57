// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/text_encoding.h"

#include <cstdint>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace {

// Checks whether bytes are well-formed UTF-8 and converts other text to and from it. On Windows
// the conversions pass through UTF-16 and the system's own tables; elsewhere ansi_to_utf8 reads
// its input as Windows-1251 with the table below. No state is kept between calls. ansi_to_utf8
// does not test its input, so text that is UTF-8 already comes out garbled if it holds non-ASCII
// characters.
bool is_continuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

#ifndef _WIN32
// Has no four-byte form, so c must be below 0x10000, as everything ansi_to_utf8 passes is. U+20AC
// becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Windows-1251 from 0x80 to 0xBF; 0xC0 to 0xFF are U+0410 to U+044F. The
// one byte the code page leaves undefined, 0x98, maps to U+0098 as Windows
// maps it, so that no byte is lost.
constexpr char16_t kCp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};
#else

std::wstring wide_from(UINT code_page, std::string_view text)
{
    // The API treats a zero length as an error, so empty text is answered before the call.
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    // The first call only measures, the second fills a string of exactly that length. The size is
    // passed explicitly, so no terminator is needed or counted.
    const int length = MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(code_page, 0, text.data(), size, wide.data(), length);
    return wide;
}
#endif

}  // namespace

bool is_utf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t value = 0;
        // The least value that needs this many bytes; anything below it is an overlong form.
        char32_t smallest = 0;
        if ((c & 0xE0) == 0xC0) {
            length = 2, value = c & 0x1F, smallest = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, value = c & 0x0F, smallest = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, value = c & 0x07, smallest = 0x10000;
        } else {
            return false;
        }
        // Keeps text[i + k] in range when the text ends in the middle of a character.
        if (text.size() - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (!is_continuation(next))
                return false;
            value = (value << 6) | (next & 0x3F);
        }
        // E0 80 AF, for one, decodes to 0x2F, below 0x800, and is refused. UTF-16 surrogates and
        // values past the end of Unicode are refused too.
        if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

std::filesystem::path path_from_utf8(std::string_view utf8)
{
    // char8_t makes the path decode the bytes as UTF-8; from plain char, Windows would use the
    // ANSI code page.
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

#ifdef _WIN32

std::wstring to_wide(std::string_view utf8)
{
    return wide_from(CP_UTF8, utf8);
}

std::string from_wide(std::wstring_view wide)
{
    if (wide.empty())
        return {};
    const int size = static_cast<int>(wide.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

std::string ansi_to_utf8(std::string_view text)
{
    return from_wide(wide_from(CP_ACP, text));
}

#else

std::string ansi_to_utf8(std::string_view text)
{
    std::string utf8;
    // Two bytes suffice for Cyrillic letters; the few three-byte signs may make the string grow.
    utf8.reserve(text.size() * 2);
    // Byte 0xC0 becomes U+0410, written as D0 90.
    for (const char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        if (c < 0x80)
            utf8 += byte;
        else if (c < 0xC0)
            append_utf8(utf8, kCp1251High[c - 0x80]);
        else
            append_utf8(utf8, static_cast<char32_t>(0x0410 + (c - 0xC0)));
    }
    return utf8;
}

#endif

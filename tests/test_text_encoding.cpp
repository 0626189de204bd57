// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/system_error.h"
#include "platform/text_encoding.h"

using namespace std::string_literals;

namespace {

// Checks the UTF-8 validator against a table of well-formed and malformed byte strings, then uses
// that validator on what the converters return. The ANSI tests feed raw code-page bytes to
// ansi_to_utf8 and compare the result with literals chosen by the active code page; away from
// Windows the Windows-1251 reading is the one expected. The wide-text and system-error tests are
// built only on Windows, the byte-by-byte one only elsewhere.
TEST(Utf8, WellFormedTextFromTable)
{
    const struct {
        const char* label;
        // A std::string and not a pointer, so that the row with the s suffix keeps its embedded
        // NUL and the character after it.
        std::string text;
        bool valid;
    } cases[] = {
        {"empty", "", true},
        {"ASCII with controls", "COM1\r\n\t\0x"s, true},
        {"Cyrillic", "Избраният COM порт", true},
        {"byte-order mark", "\xEF\xBB\xBF[a]", true},
        {"four bytes", "\xF0\x9F\x98\x80", true},
        {"largest", "\xF4\x8F\xBF\xBF", true},
        {"Windows-1251 word", "\xC2\xE5\xE7\xED\xE0", false},
        {"lone continuation", "a\x80", false},
        {"cut short", "\xD0", false},
        {"cut short inside", "\xE2\x82x", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", false},
        {"0xFF", "\xFF", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_utf8(c.text), c.valid) << c.label;
}

// What the ANSI code page makes of some Windows-1251 bytes; empty where a
// code page is not known to this test.
std::string expected_from_ansi(std::string_view cp1251_reading, std::string_view cp1252_reading)
{
#ifdef _WIN32
    switch (GetACP()) {
    case 1251:
        return std::string(cp1251_reading);
    case 1252:
        return std::string(cp1252_reading);
    default:
        // Empty means "unknown" to the caller, so no row of its table may expect an empty text.
        return {};
    }
#else
    (void)cp1252_reading;
    return std::string(cp1251_reading);
#endif
}

TEST(AnsiText, BecomesUtf8InTheCodePageOfTheSystem)
{
    const struct {
        std::string ansi;
        const char* as_1251;
        const char* as_1252;
    } cases[] = {
        {"COM1 = 9600", "COM1 = 9600", "COM1 = 9600"},
        {"\xC2\xE5\xE7\xED\xE0 1", "Везна 1", "Âåçíà 1"},
        {"\xB9 5, \x88, \xB8, \xA8", "№ 5, €, ё, Ё", "¹ 5, ˆ, ¸, ¨"},
        {"\xC0\xFF", "Ая", "Àÿ"},
    };
    for (const auto& c : cases) {
        const std::string expected = expected_from_ansi(c.as_1251, c.as_1252);
        // GTEST_SKIP returns from the whole test, so on an unknown code page the first row ends
        // it.
        if (expected.empty())
            GTEST_SKIP() << "a code page this test does not know";
        EXPECT_EQ(ansi_to_utf8(c.ansi), expected);
        EXPECT_TRUE(is_utf8(ansi_to_utf8(c.ansi)));
    }
}

#ifndef _WIN32
TEST(AnsiText, EveryByteOfWindows1251HasItsOwnCharacter)
{
    // No byte is lost or merged with another: 128 high bytes, 128 characters.
    std::string all;
    // The counter is an int because an unsigned char would wrap from 0xFF to 0 and the loop would
    // not end.
    for (int b = 0x80; b <= 0xFF; ++b)
        all += static_cast<char>(b);
    const std::string utf8 = ansi_to_utf8(all);
    ASSERT_TRUE(is_utf8(utf8));
    std::string previous;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < utf8.size(); ++characters) {
        std::size_t length = 1;
        // Continuation bytes have the form 10xxxxxx, so masking with 0xC0 leaves 0x80. For E2 84
        // 96, the sign № from byte 0xB9, length grows from 1 to 3.
        while (i + length < utf8.size() && (static_cast<unsigned char>(utf8[i + length]) & 0xC0) == 0x80)
            ++length;
        const std::string character = utf8.substr(i, length);
        EXPECT_NE(character, previous);
        previous = character;
        i += length;
    }
    EXPECT_EQ(characters, 128u);
}
#endif

#ifdef _WIN32
TEST(WideText, RoundTripsEveryAlphabet)
{
    // The last text starts with U+1F600, which does not fit one 16-bit wchar_t: it becomes the
    // pair D83D DE00, and the way back has to join the two.
    for (const std::string text : {"", "COM5", "C:\\Програми\\Везна\\scale-display.ini", "\xF0\x9F\x98\x80 ü ß"}) {
        EXPECT_EQ(from_wide(to_wide(text)), text);
    }
    // Spelled by code point, since two conversions wrong in matching ways would still pass the
    // round trip.
    EXPECT_EQ(to_wide("Везна"), L"\x0412\x0435\x0437\x043D\x0430");
}

TEST(SystemErrorText, IsUtf8WithoutTrailingFullStopOrBreak)
{
    for (const int code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE, ERROR_GEN_FAILURE}) {
        const std::string text = system_error_text(code);
        SCOPED_TRACE(text);
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_TRUE(is_utf8(text)) << code;
        EXPECT_NE(text.back(), '.');
        // Rejects a final space as well as CR and LF. The cast keeps a last byte of 0x80 or more
        // from comparing as negative where char is signed.
        EXPECT_GT(static_cast<unsigned char>(text.back()), ' ');
    }
}
#endif

}  // namespace

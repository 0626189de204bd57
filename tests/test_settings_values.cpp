// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "settings/settings_file.h"
#include "settings/settings_values.h"

namespace {

// Checks how stored text turns into settings and how the settings file is written and read. Text
// goes through setting_to_int or setting_to_bool, which fall back to the caller's default, and the
// delay then through delay_position_from_setting, which brings it into 0 to 999. The file tests
// work on paths in the temporary folder and compare exact bytes and error text.
TEST(SettingsValues, DelayStoredTextBecomesSpinnerPosition)
{
    struct Case {
        std::string_view stored;
        int position;
    };
    // The number is cut to its low 16 bits, read as signed, before it is clamped: 66535 leaves
    // 999, while 65535 leaves -1 and so gives 0. 0xFFFF001F is accepted as 32 bits and leaves
    // 0x001F, which is 31.
    const Case cases[] = {
        {"0", 0},           {"31", 31},        {"0x1F", 31},       {"$1F", 31},  {"999", 999},  {"1000", 999},
        {"1500", 999},      {"-5", 0},         {"abc", 0},         {"", 0},      {"65536", 0},  {"66535", 999},
        {"65535", 0},       {"65567", 31},     {"32767", 999},     {"32768", 0}, {"-65536", 0}, {"-65505", 31},
        {"0xFFFF001F", 31}, {"2147483647", 0}, {"-2147483648", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Delay=" << c.stored);
        EXPECT_EQ(delay_position_from_setting(setting_to_int(c.stored, 0)), c.position);
    }
}

TEST(SettingsValues, DelayPositionCutsTo16BitsThenClamps)
{
    struct Case {
        int stored;
        int position;
    };
    // The order of cutting and clamping shows in 65536 + 500: clamping first would give 999, not
    // 500.
    const Case cases[] = {
        {0, 0},       {1, 1},       {998, 998},         {999, 999},         {1000, 999},   {-1, 0},
        {65536, 0},   {66535, 999}, {65536 + 500, 500}, {-65536 + 7, 7},    {0x7FFF, 999}, {0x8000, 0},
        {0x1FFFF, 0}, {INT_MAX, 0}, {INT_MIN, 0},       {INT_MIN + 42, 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stored " << c.stored);
        EXPECT_EQ(delay_position_from_setting(c.stored), c.position);
    }
}

TEST(SettingsValues, BooleanKeysAcceptAnyInteger)
{
    struct Case {
        std::string_view stored;
        bool default_value;
        bool checked;
    };
    // Any number but 0 is true. A blank before the number is accepted but one after it is not, so
    // "1 " yields the default, as do words, empty text and a number too large for an int.
    const Case cases[] = {
        {"1", false, true},     {"0", true, false},          {"2", false, true},  {"-1", false, true},
        {"$0", true, false},    {"0x10", false, true},       {" 1", false, true}, {"yes", false, false},
        {"true", false, false}, {"yes", true, true},         {"", false, false},  {"", true, true},
        {"1 ", false, false},   {"99999999999", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stored \"" << c.stored << "\", default " << c.default_value);
        EXPECT_EQ(setting_to_bool(c.stored, c.default_value), c.checked);
    }
}

TEST(SettingsValues, IntegerKeysFallBackToTheDefault)
{
    struct Case {
        std::string_view stored;
        int default_value;
        int value;
    };
    // The whole text has to be a number: "4 2" gives the default 5, not 4.
    const Case cases[] = {
        {"42", 7, 42}, {"-42", 7, -42}, {"x2A", 7, 42}, {"abc", 7, 7}, {"", -3, -3}, {"4 2", 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stored \"" << c.stored << "\"");
        EXPECT_EQ(setting_to_int(c.stored, c.default_value), c.value);
    }
}

// The one writer the window, the simulator's demo settings and the benchmark
// share: the keys of both sections in the file's order, read back as written.
TEST(SettingsFile, WrittenInOrderAndReadBack)
{
    namespace fs = std::filesystem;
    const std::string path = (fs::temp_directory_path() /
                              ("scale-display-" + std::to_string(std::random_device{}()) + ".ini"))
                                 .string();
    // The values go by position, with stop bits before data bits. Both are strings, so the
    // compiler would not notice a swap.
    const StoredSettings stored{"/dev/ttyUSB0", "115200", "Space", "2", "7", true, true, 999};
    write_settings(stored, path);
    std::ostringstream bytes;
    // Binary mode keeps the CR LF pairs as they are on disk; text mode on Windows would turn them
    // into LF and the comparison would fail.
    bytes << std::ifstream(path, std::ios::binary).rdbuf();
    EXPECT_EQ(bytes.str(),
              "[Com port]\r\nNumber=/dev/ttyUSB0\r\nSpeed, bps=115200\r\nParity=Space\r\nStop bits=2\r\n"
              "Data bits=7\r\nRTS control=1\r\nAuto=1\r\n[Misc]\r\nDelay=999\r\n");
    EXPECT_EQ(read_settings(path), stored);

    // Cleans up and also sets the stage for the next check, which needs the path to be missing.
    fs::remove(path);
    EXPECT_EQ(read_settings(path), StoredSettings{}) << "a missing file reads as a first start";
}

TEST(SettingsFile, AFileThatCannotBeWrittenNamesItself)
{
    // The parent folder must not exist, since that is what makes the write fail.
    const std::string path =
        (std::filesystem::temp_directory_path() / "scale-display-no-such-folder" / "scale-display.ini").string();
    try {
        write_settings(StoredSettings{}, path);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Unable to write to " + path);
    }
}

}  // namespace

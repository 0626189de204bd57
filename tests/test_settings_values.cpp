// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <climits>
#include <string_view>

#include "platform/settings_values.h"

namespace {

TEST(SettingsValues, DelayStoredTextBecomesSpinnerPosition)
{
    struct Case {
        std::string_view stored;
        int position;
    };
    const Case cases[] = {
        {"0", 0},       {"31", 31},       {"0x1F", 31},     {"$1F", 31},
        {"999", 999},   {"1000", 999},    {"1500", 999},    {"-5", 0},
        {"abc", 0},     {"", 0},          {"65536", 0},     {"66535", 999},
        {"65535", 0},   {"65567", 31},    {"32767", 999},   {"32768", 0},
        {"-65536", 0},  {"-65505", 31},   {"0xFFFF001F", 31},
        {"2147483647", 0},                {"-2147483648", 0},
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
    const Case cases[] = {
        {0, 0},           {1, 1},         {998, 998},       {999, 999},
        {1000, 999},      {-1, 0},        {65536, 0},       {66535, 999},
        {65536 + 500, 500}, {-65536 + 7, 7}, {0x7FFF, 999}, {0x8000, 0},
        {0x1FFFF, 0},     {INT_MAX, 0},   {INT_MIN, 0},     {INT_MIN + 42, 42},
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
    const Case cases[] = {
        {"1", false, true},    {"0", true, false},     {"2", false, true},
        {"-1", false, true},   {"$0", true, false},    {"0x10", false, true},
        {" 1", false, true},   {"yes", false, false},  {"true", false, false},
        {"yes", true, true},   {"", false, false},     {"", true, true},
        {"1 ", false, false},  {"99999999999", true, true},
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
    const Case cases[] = {
        {"42", 7, 42}, {"-42", 7, -42}, {"x2A", 7, 42}, {"abc", 7, 7}, {"", -3, -3}, {"4 2", 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stored \"" << c.stored << "\"");
        EXPECT_EQ(setting_to_int(c.stored, c.default_value), c.value);
    }
}

} // namespace

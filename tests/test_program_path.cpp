// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "platform/decimal_separator.h"
#include "platform/program_path.h"

namespace {

TEST(ApplicationTitle, IsTheFileNameUpToItsFirstDotWithTheRestInLowerCase)
{
    const struct {
        const char* path;
        const char* title;
    } cases[] = {
        {"/opt/scale-display/scale-display", "scale-display"},
        {"D:\\Tools\\Scale.EXE", "Scale"},
        {"C:\\KORVID\\KORVID40.exe", "Korvid40"},
        {"/usr/bin/my.scale.display", "my"},
        {"relative/SCALE", "Scale"},
        {"Scale", "Scale"},
        {"C:scale.exe", "scale"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(application_title(c.path), c.title) << c.path;
}

TEST(ApplicationTitle, RunningProgramIsThisTest)
{
    EXPECT_EQ(application_title(running_program_path()), "test_program_path");
}

TEST(DecimalSeparator, OneCharacterOrNothingIsKeptAnythingLongerFallsBackToDot)
{
    EXPECT_EQ(decimal_separator_from_item("."), ".");
    EXPECT_EQ(decimal_separator_from_item(","), ",");
    EXPECT_EQ(decimal_separator_from_item(""), "");
    EXPECT_EQ(decimal_separator_from_item(",,"), ".");
    EXPECT_EQ(decimal_separator_from_item("\xd9\xab"), ".");  // a two-byte separator
}

}  // namespace

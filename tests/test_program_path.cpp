// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "platform/decimal_separator.h"
#include "platform/program_path.h"

namespace {

// The folder is taken off first and the name then cut at its first dot, so
// "/usr/bin/my.scale.display" gives "my", while the dot in "/opt/a.b/c:d\e" belongs to a folder
// and cuts nothing.
TEST(ProgramFileStem, IsTheFileNameWithoutItsFolderUpToItsFirstDot)
{
    const struct {
        const char* path;
        const char* stem;
    } cases[] = {
        {"/opt/scale-display/scale-display", "scale-display"},
        {"/usr/bin/my.scale.display", "my"},
        {"relative/SCALE", "SCALE"},
        {"Scale", "Scale"},
        {"/opt/\xd0\x92\xd0\x95\xd0\x97\xd0\x9d\xd0\x90.exe", "\xd0\x92\xd0\x95\xd0\x97\xd0\x9d\xd0\x90"},
#ifdef _WIN32
        {"D:\\Tools\\Scale.EXE", "Scale"},
        {"C:\\KORVID\\KORVID40.exe", "KORVID40"},
        {"C:scale.exe", "scale"},
        {"C:\\Tools/mixed\\scale.exe", "scale"},
#else
        // Only "/" separates folders here.
        {"/opt/scale:display", "scale:display"},
        {"/opt/back\\slash.bin", "back\\slash"},
        {"/opt/a.b/c:d\\e", "c:d\\e"},
#endif
    };
    for (const auto& c : cases)
        EXPECT_EQ(program_file_stem(c.path), c.stem) << c.path;
}

TEST(ProgramFileStem, RunningProgramIsThisTest)
{
    // The expected text is the name of this test's own executable, so renaming the test program
    // means changing it here too.
    EXPECT_EQ(program_file_stem(running_program_path()), "test_program_path");
}

// Length is counted in bytes: "\xd9\xab" is a single character but two bytes, so it falls back to
// "." just as ",," does, while an empty item stays empty.
TEST(DecimalSeparator, OneCharacterOrNothingIsKeptAnythingLongerFallsBackToDot)
{
    EXPECT_EQ(decimal_separator_from_item("."), ".");
    EXPECT_EQ(decimal_separator_from_item(","), ",");
    EXPECT_EQ(decimal_separator_from_item(""), "");
    EXPECT_EQ(decimal_separator_from_item(",,"), ".");
    EXPECT_EQ(decimal_separator_from_item("\xd9\xab"), ".");  // a two-byte separator
}

}  // namespace

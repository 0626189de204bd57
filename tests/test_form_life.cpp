// SPDX-License-Identifier: GPL-3.0-or-later
// The window's life: start, every way of closing, and errors that must end
// one handler but never the program.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "form_fixture.h"

namespace {

// Written out, not built by the helper that makes the tests' input files:
// this is what a first start must write, whatever that helper becomes.
const std::string kFreshFile =
    "[Com port]\r\nNumber=COM1\r\nSpeed, bps=9600\r\nParity=None\r\nStop bits=1\r\nData bits=8\r\n"
    "RTS control=0\r\nAuto=0\r\n[Misc]\r\nDelay=0\r\n";

class FormLife : public ::testing::Test, protected SettingsScratch {};

TEST_F(FormLife, EveryWayOfClosingWritesTheSettings)
{
    for (const auto& way : kWaysToClose) {
        SCOPED_TRACE(way.how);
        std::filesystem::remove(ini);
        TForm1 form(ini);
        form.show();
        ASSERT_TRUE(wait_until([&] { return form.isVisible(); }));
        EXPECT_FALSE(std::filesystem::exists(ini)) << "nothing is written at start";
        way.close(form);
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(read_file(ini), kFreshFile);
        EXPECT_TRUE(boxes.boxes.empty());
    }
}

TEST_F(FormLife, TheEndOfTheDesktopSessionEndsTheProgramWithoutTheClose)
{
    // Qt hands the end of a session to the application as the system's own
    // quit: the session manager's "die" on X11, WM_ENDSESSION on Windows
    // (where Qt calls quit() itself). Both then close every window.
    write_file(ini, "[Com port]\r\nParity=none\r\n");
    TForm1 form(ini);
    form.show();
    ASSERT_TRUE(wait_until([&] { return form.isVisible(); }));
    form.Combo_speed->setEditText("19200");
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(form.isVisible()) << "the window closed";
    EXPECT_EQ(read_file(ini), "[Com port]\r\nParity=none\r\n") << "the settings are not written";
    EXPECT_TRUE(boxes.boxes.empty());

    // A close of the window itself still writes them.
    TForm1 again(ini);
    again.show();
    again.close();
    EXPECT_NE(read_file(ini).find("Number=COM1\r\n"), std::string::npos);
}

TEST_F(FormLife, FailedSettingsWriteKeepsTheWindowOpenAndWorking)
{
    const struct {
        const char* what;
        std::function<void()> make_unwritable;
    } cases[] = {
        {"read-only folder", [&] { chmod(folder.path.c_str(), 0555); }},
        {"read-only file",
         [&] {
             write_file(ini, "[Misc]\r\nDelay=5\r\n");
             chmod(ini.c_str(), 0444);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.boxes.clear();
        std::filesystem::remove(ini);
        TForm1 form(ini);
        form.show();
        c.make_unwritable();
        const std::string before = read_file(ini);

        form.close();
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].kind, BoxKind::Error);
        EXPECT_EQ(boxes.boxes[0].text.toStdString(), "Unable to write to " + ini + ".");
        EXPECT_EQ(boxes.boxes[0].caption, application_title());
        EXPECT_TRUE(form.isVisible()) << "the close is abandoned";
        EXPECT_EQ(read_file(ini), before) << "the file is left as it was";

        // The window works on; a later close tries again from the start.
        chmod(folder.path.c_str(), 0755);
        chmod(ini.c_str(), 0644);
        form.Exit1->trigger();
        EXPECT_FALSE(form.isVisible());
        EXPECT_NE(read_file(ini).find("Number=COM1\r\n"), std::string::npos);
    }
}

TEST_F(FormLife, ErrorBoxAddsAFullStopOnlyAfterCharactersThatSortAfterIt)
{
    const struct {
        const char* in;
        const char* shown;
    } cases[] = {
        {"Unable to write to /x/scale-display.ini", "Unable to write to /x/scale-display.ini."},
        {"'96OO' is not a valid integer value", "'96OO' is not a valid integer value."},
        {"Specified device not found (COM9).", "Specified device not found (COM9)."},
        {"Can't open specified device COM9 (Error 16, Device or resource busy)",
         "Can't open specified device COM9 (Error 16, Device or resource busy)"},
        {"ends with a blank ", "ends with a blank "},
        {"ends with a dash -", "ends with a dash -"},
        {"ends with a slash /", "ends with a slash /."},
        {"ends with a digit 5", "ends with a digit 5."},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_box_text(c.in), c.shown) << c.in;
}

TEST(ApplicationTitle, FirstCharacterAsItStandsEveryLaterLetterInLowerCase)
{
    const struct {
        const char* path;
        const char* title;
    } cases[] = {
        {"/opt/scale-display/scale-display", "scale-display"},
        {"/opt/KORVID40.exe", "Korvid40"},
        {"/opt/ВЕЗНА.exe", "Везна"},
        {"/opt/ÜBERSICHTÄ.bin", "Übersichtä"},
        {"/opt/ΖΥΓΟΣ", "Ζυγοσ"},
        {"/opt/𝐀BC", "𝐀bc"},  // a first character of two UTF-16 units
        {"/opt/wAAGE", "waage"},
        {"/opt/.hidden", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(application_title_of(c.path), QString::fromUtf8(c.title)) << c.path;
}

TEST_F(FormLife, AnErrorWhileABoxIsOpenIsNotStackedOnIt)
{
    int nested = 0;
    boxes.while_open = [&] {
        ++nested;
        EXPECT_TRUE(error_box_is_open());
        show_error_box("second");
    };
    show_error_box("first");
    EXPECT_EQ(nested, 1);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "first.");
    EXPECT_FALSE(error_box_is_open());
    show_error_box("third");
    EXPECT_EQ(boxes.boxes.size(), 2u) << "once closed, the next error shows again";
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file as the window reads it at start and writes it at close.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <gtest/gtest.h>

#include "app/UpDown.h"
#include "form_fixture.h"

namespace {

// Checks the round trip of the settings: a file is put in place, a window is built over it, its
// controls are compared, and closing must leave the expected lines on disk. The table drives the
// first test, one row per starting file, and the second test makes changes in one window and looks
// for them in the next. The order matters in both, since the window reads the file when it is
// built and writes it when it closes.
struct Case {
    const char* what;
    const char* file;  // nullptr: no file at all
    // Only what differs from the defaults is named in a row; the other members keep the initial
    // values of ShownSettings.
    ShownSettings shown;
    std::vector<const char*> written;  // lines (or runs of lines) the close leaves in the file
};

// In the delay rows 65536 shows that the cut to 16 bits comes before the limit of 0 to 999: it
// becomes 0, while limiting first would give 999. 66535 less 65536 is 999.
const Case kCases[] = {
    {"no file: the defaults, and a fresh file at close",
     nullptr,
     {},
     {"[Com port]\r\nNumber=COM1\r\nSpeed, bps=9600\r\nParity=None\r\nStop bits=1\r\nData bits=8\r\n"
      "RTS control=0\r\nAuto=0\r\n[Misc]\r\nDelay=0\r\n"}},
    {"booleans are integers",
     "[Com port]\r\nRTS control=2\r\nAuto=yes\r\n",
     {.rts = true},
     {"RTS control=1\r\n", "Auto=0\r\n"}},
    {"delay in hex with x", "[Misc]\r\nDelay=0x1F\r\n", {.delay = "31"}, {"Delay=31\r\n"}},
    {"delay in hex with $", "[Misc]\r\nDelay=$1F\r\n", {.delay = "31"}, {"Delay=31\r\n"}},
    {"delay not a number", "[Misc]\r\nDelay=abc\r\n", {.delay = "0"}, {"Delay=0\r\n"}},
    {"delay above the range", "[Misc]\r\nDelay=1500\r\n", {.delay = "999"}, {"Delay=999\r\n"}},
    {"delay below the range", "[Misc]\r\nDelay=-5\r\n", {.delay = "0"}, {"Delay=0\r\n"}},
    {"delay cut to 16 bits to 0", "[Misc]\r\nDelay=65536\r\n", {.delay = "0"}, {"Delay=0\r\n"}},
    {"delay cut to 16 bits to 999", "[Misc]\r\nDelay=66535\r\n", {.delay = "999"}, {"Delay=999\r\n"}},
    {"present but empty port name", "[Com port]\r\nNumber=\r\n", {.com = ""}, {"Number=\r\n"}},
    {"values outside the lists are kept",
     "[Com port]\r\nNumber=COM30\r\nSpeed, bps=14400\r\n",
     {.com = "COM30", .speed = "14400"},
     {"Number=COM30\r\n", "Speed, bps=14400\r\n"}},
    {"letter case of values is kept", "[Com port]\r\nParity=none\r\n", {.parity = "none"}, {"Parity=none\r\n"}},
    {"the key filter does not apply to the file",
     "[Com port]\r\nSpeed, bps=abc\r\nData bits=5\r\n",
     {.speed = "abc", .databits = "5"},
     {"Speed, bps=abc\r\n", "Data bits=5\r\n"}},
    {"names in other letter case, blanks and quotes",
     "[COM PORT]\nnumber = \"COM7\"\n  STOP BITS =  2  \n[misc]\ndelay='12'\n",
     {.com = "COM7", .stopbits = "2", .delay = "12"},
     {"[COM PORT]\n", "Number=COM7\r\n", "Stop bits=2\r\n", "Delay=12\r\n"}},
    {"hand-added sections and keys survive",
     "; station 4\r\n[Station]\r\nName=Dock 2\r\n[Com port]\r\nNote=keep "
     "me\r\nNumber=COM3\r\n[Misc]\r\nOwner=Ana\r\n",
     {.com = "COM3"},
     {"; station 4\r\n[Station]\r\nName=Dock 2\r\n[Com port]\r\nNote=keep me\r\nNumber=COM3\r\n",
      "Owner=Ana\r\nDelay=0\r\n"}},
};

TEST(FormSettings, ReadAtStartShownAndWrittenBackAtClose)
{
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // New for each row, so no file or recorded box is left from the row before. It must be
        // declared ahead of the form, which uses its path.
        SettingsScratch scratch;
        if (c.file)
            write_file(scratch.ini, c.file);

        TForm1 form(scratch.ini);
        expect_shown(form, c.shown);
        EXPECT_EQ(QString::number(form.UpDown_delay->position()), c.shown.delay);
        // An empty port name is shown as it is, so that row expects " is CLOSED" with its leading
        // blank.
        EXPECT_EQ(form.StatusPanels[0]->text(), c.shown.com + " is CLOSED");

        form.show();
        form.close();
        EXPECT_FALSE(form.isVisible());
        const std::string written = read_file(scratch.ini);
        for (const char* expected : c.written)
            EXPECT_NE(written.find(expected), std::string::npos) << "missing " << expected << " in\n" << written;
        EXPECT_TRUE(scratch.boxes.boxes.empty());
    }
}

TEST(FormSettings, ChangesMadeInTheWindowSurviveARestart)
{
    SettingsScratch scratch;
    {
        // The inner block destroys the first window before the second is built, so the values can
        // only come back through the file.
        TForm1 form(scratch.ini);
        form.Combo_com->setEditText("ttyUSB0");
        form.Combo_speed->setEditText("115200");
        form.Combo_parity->setEditText("Even");
        form.Combo_stopbit->setEditText("2");
        form.Combo_databits->setEditText("7");
        form.Check_Rts->setChecked(true);
        form.UpDown_delay->setPosition(250);
        form.show();
        form.close();
    }
    TForm1 again(scratch.ini);
    EXPECT_EQ(again.Combo_com->currentText(), "ttyUSB0");
    EXPECT_EQ(again.Combo_speed->currentText(), "115200");
    EXPECT_EQ(again.Combo_parity->currentText(), "Even");
    EXPECT_EQ(again.Combo_stopbit->currentText(), "2");
    EXPECT_EQ(again.Combo_databits->currentText(), "7");
    EXPECT_TRUE(again.Check_Rts->isChecked());
    // Not touched above, so it must come back at its default and not follow the RTS box.
    EXPECT_FALSE(again.Check_dtr->isChecked());
    EXPECT_EQ(again.Edit_delay->text(), "250");
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "link/line_params.h"

namespace {

// Checks how apply_line_parameters turns four texts into a LineParameters record, across three
// outcomes: true with the fields stored, false when a text is not in its table, and
// ConversionError when the speed is no number. The fields are handled in the order speed, parity,
// stop bits, data bits, and what was stored before a refusal stays. This helper fills in accepted
// values for the texts a case leaves out, so a row names just what it varies.
LineTexts texts(const char* speed, const char* parity = "None", const char* stop = "1", const char* data = "8")
{
    return {speed, parity, stop, data};
}

TEST(LineParameters, SpeedTextsSelectTheirRate)
{
    const struct {
        const char* text;
        Baud rate;
    } cases[] = {
        {"300", Baud::br300},       {"600", Baud::br600},    {"1200", Baud::br1200},   {"2400", Baud::br2400},
        {"4800", Baud::br4800},     {"9600", Baud::br9600},  {"19200", Baud::br19200}, {"38400", Baud::br38400},
        {"115200", Baud::br115200}, {" 9600", Baud::br9600}, {"+9600", Baud::br9600},  {"09600", Baud::br9600},
        {"$2580", Baud::br9600},    {"x2580", Baud::br9600}, {"0x2580", Baud::br9600}, {"$12C", Baud::br300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LineParameters p;
        // Starting from another rate makes a missing store show up: the "9600" row would still
        // read br4800.
        p.Baudrate = Baud::br4800;
        EXPECT_TRUE(apply_line_parameters(texts(c.text), p));
        EXPECT_EQ(p.Baudrate, c.rate);
    }
}

TEST(LineParameters, SpeedThatIsNotANumberRaisesTheConversionError)
{
    // "99999999999" is all digits but does not fit 32 bits, so it belongs with the malformed texts
    // and not with unknown rates such as "14400", which return false.
    for (const char* text : {"9600 ", "96OO", "99999999999", "abc"}) {
        LineParameters p;
        try {
            apply_line_parameters(texts(text), p);
            // Reached when the call returns, whether true or false; the failure is recorded and
            // the loop goes on to the next text.
            ADD_FAILURE() << "no error for '" << text << "'";
        } catch (const ConversionError& e) {
            // The message quotes the text unchanged, so "9600 " keeps its trailing blank inside
            // the quotes.
            EXPECT_EQ(std::string(e.what()), std::string("'") + text + "' is not a valid integer value");
        }
    }
}

TEST(LineParameters, TextsNotInTheTablesEndSilentlyKeepingWhatCameBefore)
{
    const struct {
        LineTexts in;
        Baud rate;
        ParityMode parity;
        StopBitCount stop;
    } cases[] = {
        // A rate not in the table stores nothing.
        {texts("0", "Mark", "2", "7"), Baud::br4800, ParityMode::paNone, StopBitCount::sb1},
        {texts("-300", "Mark"), Baud::br4800, ParityMode::paNone, StopBitCount::sb1},
        {texts("110", "Mark"), Baud::br4800, ParityMode::paNone, StopBitCount::sb1},
        {texts("14400", "Mark"), Baud::br4800, ParityMode::paNone, StopBitCount::sb1},
        {texts("57400", "Mark"), Baud::br4800, ParityMode::paNone, StopBitCount::sb1},
        // Parity must match exactly; the rate before it stays stored.
        {texts("9600", "none"), Baud::br9600, ParityMode::paNone, StopBitCount::sb1},
        {texts("9600", "NONE"), Baud::br9600, ParityMode::paNone, StopBitCount::sb1},
        {texts("9600", " Odd"), Baud::br9600, ParityMode::paNone, StopBitCount::sb1},
        {texts("9600", "Odd "), Baud::br9600, ParityMode::paNone, StopBitCount::sb1},
        // Stop bits are tested before data bits.
        {texts("2400", "Odd", "1.5", "5"), Baud::br2400, ParityMode::paOdd, StopBitCount::sb1},
        {texts("2400", "Odd", "15"), Baud::br2400, ParityMode::paOdd, StopBitCount::sb1},
        {texts("2400", "Even", "2", "5"), Baud::br2400, ParityMode::paEven, StopBitCount::sb2},
        {texts("2400", "Even", "2", "6"), Baud::br2400, ParityMode::paEven, StopBitCount::sb2},
        {texts("2400", "Space", "2", "9"), Baud::br2400, ParityMode::paSpace, StopBitCount::sb2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.speed + "/" + c.in.parity + "/" + c.in.stop_bits + "/" + c.in.data_bits);
        // Rate, parity and stop bits are left at their defaults, and the rows count on those being
        // br4800, paNone and sb1: a refused rate must leave all three.
        LineParameters p;
        p.Databits = DataBitCount::db8;
        EXPECT_FALSE(apply_line_parameters(c.in, p));
        EXPECT_EQ(p.Baudrate, c.rate);
        EXPECT_EQ(p.Parity, c.parity);
        EXPECT_EQ(p.Stopbits, c.stop);
        // Data bits come last, so a refusal at any step leaves them untouched; the first row asks
        // for "7" and must still read db8.
        EXPECT_EQ(p.Databits, DataBitCount::db8);
    }
}

TEST(LineParameters, AllFourAcceptedSetsAllFour)
{
    const struct {
        LineTexts in;
        ParityMode parity;
        StopBitCount stop;
        DataBitCount data;
    } cases[] = {
        {texts("9600", "None", "1", "8"), ParityMode::paNone, StopBitCount::sb1, DataBitCount::db8},
        {texts("9600", "Even", "1", "7"), ParityMode::paEven, StopBitCount::sb1, DataBitCount::db7},
        {texts("9600", "Odd", "2", "7"), ParityMode::paOdd, StopBitCount::sb2, DataBitCount::db7},
        {texts("9600", "Mark", "2", "8"), ParityMode::paMark, StopBitCount::sb2, DataBitCount::db8},
        {texts("9600", "Space", "1", "8"), ParityMode::paSpace, StopBitCount::sb1, DataBitCount::db8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.parity + "/" + c.in.stop_bits + "/" + c.in.data_bits);
        LineParameters p;
        // Stop and data bits start at a value the row does not expect, so a match proves they were
        // stored. A row wanting sb1 and db7 begins with sb2 and db8.
        p.Stopbits = c.stop == StopBitCount::sb1 ? StopBitCount::sb2 : StopBitCount::sb1;
        p.Databits = c.data == DataBitCount::db7 ? DataBitCount::db8 : DataBitCount::db7;
        EXPECT_TRUE(apply_line_parameters(c.in, p));
        EXPECT_EQ(p.Parity, c.parity);
        EXPECT_EQ(p.Stopbits, c.stop);
        EXPECT_EQ(p.Databits, c.data);
    }
}

}  // namespace

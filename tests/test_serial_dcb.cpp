// SPDX-License-Identifier: GPL-3.0-or-later
// The pure pieces of the Windows serial port: the DCB.

#include <gtest/gtest.h>

#include <cstring>

#include "serial/serial_dcb.h"

namespace {

// A DCB with every field set, as a driver may hand it over.
DCB dirty_dcb()
{
    DCB dcb;
    // Sets every bit, so a field that configure_dcb() should write but leaves alone shows up as a
    // wrong value instead of happening to be zero.
    std::memset(&dcb, 0xFF, sizeof dcb);
    // Two distinct known values, so that a test can tell whether these characters were kept.
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    return dcb;
}

TEST(SerialDcb, LineParametersFromTable)
{
    // The rows cover all five parity modes and mix 7 and 8 data bits with one and two stop bits,
    // so that swapped fields are noticed.
    const struct {
        LineParameters p;
        DWORD baud;
        BYTE byte_size, parity, stop_bits;
    } cases[] = {
        {{"COM1", Baud::br300, ParityMode::paNone, StopBitCount::sb1, DataBitCount::db8},
         300,
         8,
         NOPARITY,
         ONESTOPBIT},
        {{"COM1", Baud::br9600, ParityMode::paOdd, StopBitCount::sb2, DataBitCount::db7},
         9600,
         7,
         ODDPARITY,
         TWOSTOPBITS},
        {{"COM1", Baud::br19200, ParityMode::paEven, StopBitCount::sb1, DataBitCount::db7},
         19200,
         7,
         EVENPARITY,
         ONESTOPBIT},
        {{"COM1", Baud::br38400, ParityMode::paMark, StopBitCount::sb2, DataBitCount::db8},
         38400,
         8,
         MARKPARITY,
         TWOSTOPBITS},
        {{"COM1", Baud::br115200, ParityMode::paSpace, StopBitCount::sb1, DataBitCount::db8},
         115200,
         8,
         SPACEPARITY,
         ONESTOPBIT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baud);
        // A fresh DCB for each row keeps one row's settings from hiding a field the next fails to
        // write.
        DCB dcb = dirty_dcb();
        configure_dcb(dcb, c.p);
        EXPECT_EQ(dcb.DCBlength, sizeof(DCB));
        EXPECT_EQ(dcb.BaudRate, c.baud);
        EXPECT_EQ(dcb.ByteSize, c.byte_size);
        EXPECT_EQ(dcb.Parity, c.parity);
        EXPECT_EQ(dcb.StopBits, c.stop_bits);
    }
}

TEST(SerialDcb, NoFlowControlLinesHeldOffNoParityCheck)
{
    DCB dcb = dirty_dcb();
    // Even parity is chosen on purpose: with a parity mode set, fParity must still be 0.
    configure_dcb(dcb,
                  LineParameters{"COM1", Baud::br4800, ParityMode::paEven, StopBitCount::sb1, DataBitCount::db8});
    EXPECT_EQ(dcb.fBinary, 1u);
    EXPECT_EQ(dcb.fParity, 0u) << "received bytes are not checked for parity";
    EXPECT_EQ(dcb.fOutxCtsFlow, 0u);
    EXPECT_EQ(dcb.fOutxDsrFlow, 0u);
    // These fields are wider than one bit, so they are compared with the named constant and not as
    // plain flags.
    EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
    EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
    EXPECT_EQ(dcb.fDsrSensitivity, 0u);
    EXPECT_EQ(dcb.fTXContinueOnXoff, 0u);
    EXPECT_EQ(dcb.fOutX, 0u);
    EXPECT_EQ(dcb.fInX, 0u);
    EXPECT_EQ(dcb.fErrorChar, 0u);
    EXPECT_EQ(dcb.fNull, 0u);
    EXPECT_EQ(dcb.fAbortOnError, 0u);
    // Left as the driver had them: they have no effect without XON/XOFF.
    EXPECT_EQ(dcb.XonChar, 0x11);
    EXPECT_EQ(dcb.XoffChar, 0x13);
}

}  // namespace

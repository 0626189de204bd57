// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/serial_dcb.h"

#include "serial/serial_common.h"

namespace {

BYTE parity_code(ParityMode parity)
{
    switch (parity) {
    case ParityMode::paNone:
        return NOPARITY;
    case ParityMode::paOdd:
        return ODDPARITY;
    case ParityMode::paEven:
        return EVENPARITY;
    case ParityMode::paMark:
        return MARKPARITY;
    case ParityMode::paSpace:
        return SPACEPARITY;
    }
    return NOPARITY;
}

}  // namespace

void configure_dcb(DCB& dcb, const LineParameters& p)
{
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = static_cast<DWORD>(bits_per_second(p.Baudrate));
    dcb.ByteSize = p.Databits == DataBitCount::db7 ? BYTE{7} : BYTE{8};
    dcb.Parity = parity_code(p.Parity);
    dcb.StopBits = p.Stopbits == StopBitCount::sb2 ? BYTE{TWOSTOPBITS} : BYTE{ONESTOPBIT};

    dcb.fBinary = TRUE;
    // A parity bit is sent when one is set, but received bytes are not checked.
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    // A line error must not stall reads until it is cleared.
    dcb.fAbortOnError = FALSE;
    dcb.XonLim = 1024;
    dcb.XoffLim = 1024;
}

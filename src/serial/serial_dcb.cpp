// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/serial_dcb.h"

#include "serial/serial_common.h"

// What an unplugged USB adapter gives on a handle that was open: the driver
// refuses every call, each driver with codes of its own. Wine says "not
// ready" for a tty that hung up.
bool is_device_lost(SystemCode code)
{
    constexpr SystemCode no_such_device = 433;  // ERROR_NO_SUCH_DEVICE, which MinGW's headers lack
    switch (code) {
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_GEN_FAILURE:
    case ERROR_NOT_READY:
    case no_such_device:
        return true;
    default:
        return false;
    }
}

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

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Pure pieces of the Windows serial port, kept apart so they can be tested
// without a device.

#include <string>
#include <string_view>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "serial/serial_port.h"

// The line parameters and the fixed settings: binary, no flow control of any
// kind, DTR and RTS held off, no parity check, no error or null handling.
void configure_dcb(DCB& dcb, const LineParameters& p);

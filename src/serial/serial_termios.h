// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Pure pieces of the Linux serial port, kept apart so they can be tested
// without a device.

#include <chrono>
#include <string>
#include <string_view>
#include <termios.h>

#include "serial/serial_port.h"

// "COMn" (n >= 1) is the n-th serial port, /dev/ttyS<n-1>; a text that starts
// with "/" is a path; anything else names a device under /dev/.
std::string device_path(std::string_view port_name);

// The system's constant for a rate. termios takes no plain numbers, so this
// names each rate once more, as B300 and so on; the numbers themselves are
// kBaudRates', and a rate added there without one here fails the build
// (-Wswitch).
speed_t termios_speed(Baud rate);

// Raw 8-bit-clean line with no flow control, no parity check on input and
// reads that return at once.
void configure_termios(termios& t, const LineParameters& p);

// Time one character takes on the line: start bit, data, parity, stop bits.
std::chrono::microseconds character_time(const LineParameters& p);

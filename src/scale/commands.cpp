// SPDX-License-Identifier: GPL-3.0-or-later
#include "scale/commands.h"

#include "serial/serial_port.h"

// Takes a span, so the two-byte poll and the three-byte commands share one loop.
void send_command(SerialPort& port, bool connected, std::span<const std::uint8_t> command)
{
    if (!connected)
        return;
    for (const std::uint8_t byte : command)
        port.write_byte(byte);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the Linux and the Windows serial port have in common apart from the
// hand-over of notifications: the port number in the device name and the
// texts of their errors.

#include <string>
#include <string_view>

#include "serial/serial_port.h"

// The device name with its first "%d" replaced by the port number, literally.
std::string expand_port_number(std::string_view device_name, int port_num);

// An error number as the system gives it: errno, or a DWORD from
// GetLastError(), which shows unsigned. Wide enough for either.
using SystemCode = long long;

// The system says the device itself is gone, not just that one call failed.
// Each system's port defines it for its own codes: serial_linux.cpp for
// errno, serial_win32.cpp for Windows.
bool is_device_lost(SystemCode code);

// "(code), system text"
std::string code_text(SystemCode code);

// The calls on a port, while opening it or once open, that can fail, each
// with the one text the operator sees for it on every system.
enum class SerialErrorKind {
    event_mask,  // starting to watch the port for events
    line_settings,  // speed, parity, bits and flow control
    queue_sizes,
    timeouts,
    read,
    write,
    purge,  // dropping both queues
    statistics,  // counting the waiting bytes
};
const char* error_text(SerialErrorKind kind);

// The kind's text, a blank and code_text(code); it carries the code and
// whether the device is lost.
SerialError serial_error(SerialErrorKind kind, SystemCode code);
// The watcher has stopped for good with code, whatever it was: nothing
// watches the port any more, which for the window is a lost device.
SerialError watch_ended(SystemCode code);

[[noreturn]] void throw_error(SerialErrorKind kind, SystemCode code);

// Why an open failed: there is no such device, or it would not open.
SerialError device_not_found(const std::string& device_name, SystemCode code);
SerialError cannot_open_device(const std::string& device_name, SystemCode code, bool device_lost);

// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/serial_common.h"

#include "platform/system_error.h"

// Puts the port number into device names and builds the port's errors. For a failed call,
// error_text supplies the wording and code_text the number and system text; serial_error and
// watch_ended join them and differ in how they set the device-lost flag. The two errors for a
// failed open have wordings of their own.
std::string expand_port_number(std::string_view device_name, int port_num)
{
    std::string name(device_name);
    const auto at = name.find("%d");
    // "COM%d" with port 7 becomes "COM7"; a name without the marker is returned unchanged.
    if (at != std::string::npos)
        name.replace(at, 2, std::to_string(port_num));
    return name;
}

std::string code_text(SystemCode code)
{
    // Built in steps: g++ 12 at -O2 warns falsely (-Wrestrict) on one chain.
    std::string text = "(";
    // Printed from the wide type, so a DWORD above 2147483647 does not turn negative; only the
    // text lookup narrows it to int.
    text += std::to_string(code);
    text += "), ";
    text += system_error_text(static_cast<int>(code));
    return text;
}

const char* error_text(SerialErrorKind kind)
{
    switch (kind) {
    case SerialErrorKind::event_mask:
        return " Error setting EventMask";
    case SerialErrorKind::line_settings:
        return "Error writing dcb";
    case SerialErrorKind::queue_sizes:
        return "Error initializing buffers";
    case SerialErrorKind::timeouts:
        return "Error setting timeouts";
    case SerialErrorKind::read:
        return "Read error";
    case SerialErrorKind::write:
        return "Write error";
    case SerialErrorKind::purge:
        return "Error clearing buffers";
    case SerialErrorKind::statistics:
        return "Error retrieving statistics";
    }
    // Reached only by a value outside the enumeration.
    return "Read error";
}

namespace {

std::string text_with_code(SerialErrorKind kind, SystemCode code)
{
    std::string text = error_text(kind);
    text += ' ';
    text += code_text(code);
    return text;
}

}  // namespace

SerialError serial_error(SerialErrorKind kind, SystemCode code)
{
    return SerialError(text_with_code(kind, code), static_cast<int>(code), is_device_lost(code));
}

SerialError watch_ended(SystemCode code)
{
    // The flag is true without asking is_device_lost, so even a code that is no device loss by
    // itself is reported as one.
    return SerialError(text_with_code(SerialErrorKind::read, code), static_cast<int>(code), true);
}

void throw_error(SerialErrorKind kind, SystemCode code)
{
    throw serial_error(kind, code);
}

SerialError device_not_found(const std::string& device_name, SystemCode code)
{
    // The text names only the device; the code travels in the error object.
    return SerialError("Specified device not found (" + device_name + ").", static_cast<int>(code));
}

SerialError cannot_open_device(const std::string& device_name, SystemCode code, bool device_lost)
{
    return SerialError("Can't open specified device " + device_name + " (Error " + std::to_string(code) + ", " +
                           system_error_text(static_cast<int>(code)) + ")",
                       static_cast<int>(code), device_lost);
}

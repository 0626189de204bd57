// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/port_scan.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "serial/port_order.h"

namespace fs = std::filesystem;

namespace {

// Finds serial ports by walking the tty class folder, keeping names that fit and have an entry in
// dev, and sorts them at the end.
bool starts_with_number(std::string_view name, std::string_view prefix)
{
    // The name must be longer than the prefix, because all_of accepts an empty rest and a bare
    // "ttyS" would pass.
    return name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix &&
        std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(),
                    [](char c) { return c >= '0' && c <= '9'; });
}

// The 8250 driver registers ttyS0 to ttyS31 whether or not a UART answers
// there; a port it found nothing behind has the type 0 (unknown).
bool has_a_uart(const fs::path& class_entry)
{
    std::ifstream type(class_entry / "type");
    int value = 0;
    // A missing or unreadable type file fails the extraction and counts as no UART.
    return type >> value && value != 0;
}

}  // namespace

std::vector<std::string> present_serial_ports(const std::string& root)
{
    const fs::path base(root);
    std::vector<std::string> ports;
    std::error_code error;
    // With the error code, a missing folder or a failed step ends the loop instead of throwing,
    // and the ports found so far are returned.
    for (fs::directory_iterator it(base / "sys/class/tty", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        const bool adapter = starts_with_number(name, "ttyUSB") || starts_with_number(name, "ttyACM");
        const bool built_in = starts_with_number(name, "ttyS") && has_a_uart(it->path());
        std::error_code missing;
        // A separate error code, so that a failed check skips this port without ending the walk.
        if ((adapter || built_in) && fs::exists(base / "dev" / name, missing))
            ports.push_back(name);
    }
    sort_port_names(ports);
    return ports;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window's eight settings as the settings file keeps them, in two
// sections: "Com port" with the line and the two check boxes, "Misc" with
// the timeout value. Missing keys read as a first start shows them.

#include <string>

struct StoredSettings {
    std::string port_name = "COM1";
    std::string speed = "9600";  // the box's, not the port's own default (kPortDefaultBaud)
    std::string parity = "None";
    std::string stop_bits = "1";
    std::string data_bits = "8";
    bool control_rts = false;
    bool auto_open = false;
    int delay = 0;  // within the spinner's range

    bool operator==(const StoredSettings&) const = default;
};

StoredSettings read_settings(const std::string& path);

// Writes the eight keys in one save, each in place or in this order at the
// end of its section. Throws std::runtime_error "Unable to write to <path>"
// when the save fails; then none of them is written (when each key was a save
// of its own, those before the one that failed stayed written).
void write_settings(const StoredSettings& settings, const std::string& path);

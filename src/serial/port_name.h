// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which names the Windows port opens. A name is handed to CreateFile, which
// takes far more than serial ports: "\\host\share\x" makes the PC log on to
// that host with the user's credentials, "\\.\pipe\x" talks to whatever
// program serves that pipe. So only serial port names pass: "COMn", the
// same with "\\.\" before it, and the names the system lists as its serial
// ports (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM), which some drivers give names
// of their own. Kept free of Windows so that it is tested everywhere.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// "COMn", n from 1 to 9999 without a leading zero, "COM" in any case.
bool is_com_port_name(std::string_view name);

// The device path to open for a port name, "\\.\" and the port's name;
// nothing when the name is no serial port. listed: the names the system
// lists as serial ports. Names compare as Windows compares them, without
// regard to case.
std::optional<std::string> windows_port_path(std::string_view port_name, const std::vector<std::string>& listed);

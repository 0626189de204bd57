// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The port names the port-name box always offers, before the ports found
// present: COM1 to COM24, on every system (on Linux COMn opens ttyS<n-1>).

#include <string>
#include <string_view>
#include <vector>

std::vector<std::string> fixed_port_names();

// Whether name is one of them as written there ("COM7", not "COM07" or "com7").
bool is_fixed_port_name(std::string_view name);

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The order the port list shows: by prefix, then by number as a value, so
// that ttyUSB2 comes before ttyUSB10 and COM9 before COM10.

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

// "ttyUSB10" as ("ttyUSB", 10); a name without digits has the number 0.
std::tuple<std::string_view, unsigned long> port_sort_key(std::string_view name);

void sort_port_names(std::vector<std::string>& names);

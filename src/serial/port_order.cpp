// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/port_order.h"

#include <algorithm>
#include <charconv>

// Splits a name at its first digit and sorts by text, then number. The text is a view into the
// name and must not outlive it.
std::tuple<std::string_view, unsigned long> port_sort_key(std::string_view name)
{
    const auto digits = name.find_first_of("0123456789");
    unsigned long number = 0;
    // Stops at the first non-digit; a value too large leaves number at 0.
    if (digits != std::string_view::npos)
        std::from_chars(name.data() + digits, name.data() + name.size(), number);
    return {name.substr(0, digits), number};
}

void sort_port_names(std::vector<std::string>& names)
{
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return port_sort_key(a) < port_sort_key(b); });
}

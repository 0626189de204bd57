// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/fixed_ports.h"

#include "serial/port_order.h"

namespace {

// Builds the fixed names and recognises them by the same pattern, splitting a candidate with
// port_sort_key.
constexpr std::string_view kPrefix = "COM";
constexpr unsigned long kCount = 24;

}  // namespace

std::vector<std::string> fixed_port_names()
{
    std::vector<std::string> names;
    for (unsigned long n = 1; n <= kCount; ++n)
        names.push_back(std::string(kPrefix) + std::to_string(n));
    return names;
}

bool is_fixed_port_name(std::string_view name)
{
    const auto [prefix, number] = port_sort_key(name);
    // Rebuilding the name rejects what the split lets through: "COM07" and "COM7x" both yield 7.
    return prefix == kPrefix && number >= 1 && number <= kCount &&
        name == std::string(kPrefix) + std::to_string(number);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/port_name.h"

#include <algorithm>

namespace {

// Turns a port name into a device path if it passes as a serial port. A device prefix is taken off
// first, so both checks see the bare name, and is put back on the result.
constexpr std::string_view kDevicePrefix = "\\\\.\\";

char ascii_upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool same_name(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
        std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_upper(x) == ascii_upper(y); });
}

// A listed name is a device name of its own, not a path: a value in the
// list that is anything more is not taken.
bool is_plain_device_name(std::string_view name)
{
    // Without the cast, bytes above 0x7F would be negative where char is signed, and count as
    // control characters.
    return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
        return c == '\\' || c == '/' || c == ':' || static_cast<unsigned char>(c) < 0x20;
    });
}

}  // namespace

bool is_com_port_name(std::string_view name)
{
    // The length is tested first, so name[3] exists when it is read.
    if (name.size() < 4 || name.size() > 7 || !same_name(name.substr(0, 3), "COM") || name[3] == '0')
        return false;
    return std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> windows_port_path(std::string_view port_name, const std::vector<std::string>& listed)
{
    std::string_view name = port_name;
    // Only one prefix comes off; a second leaves backslashes, which both checks below refuse.
    if (name.substr(0, kDevicePrefix.size()) == kDevicePrefix)
        name.remove_prefix(kDevicePrefix.size());
    const bool known = is_com_port_name(name) ||
        (is_plain_device_name(name) && std::any_of(listed.begin(), listed.end(), [&](const std::string& entry) {
                           return is_plain_device_name(entry) && same_name(entry, name);
                       }));
    if (!known)
        return std::nullopt;
    // The caller's spelling is kept, not the listed one.
    return std::string(kDevicePrefix) + std::string(name);
}

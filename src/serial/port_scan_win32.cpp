// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>

#include <algorithm>
#include <charconv>
#include <string_view>
#include <tuple>

#include "platform/text_encoding.h"
#include "serial/port_scan.h"

namespace {

// "COM10" as ("COM", 10): numbers sort by value, not by their digits.
std::tuple<std::string_view, unsigned long> sort_key(std::string_view name)
{
    const auto digits = name.find_first_of("0123456789");
    unsigned long number = 0;
    if (digits != std::string_view::npos)
        std::from_chars(name.data() + digits, name.data() + name.size(), number);
    return {name.substr(0, digits), number};
}

// COM1 to COM24 are in the list already.
bool is_fixed_entry(std::string_view name)
{
    const auto [prefix, number] = sort_key(name);
    return prefix == "COM" && number >= 1 && number <= 24 && name == "COM" + std::to_string(number);
}

}  // namespace

// The system's list of serial ports: one value per present port, its data
// the port's name. The root of the Linux scan has no meaning here.
std::vector<std::string> present_serial_ports(const std::string&)
{
    std::vector<std::string> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ports;
    for (DWORD index = 0;; ++index) {
        wchar_t value_name[256];
        DWORD name_length = 256;
        wchar_t data[256] = {};
        DWORD data_bytes = sizeof(data) - sizeof(wchar_t);  // room for a terminator the data may lack
        DWORD type = 0;
        const LONG result = RegEnumValueW(key, index, value_name, &name_length, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data), &data_bytes);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result != ERROR_SUCCESS || type != REG_SZ)
            continue;
        const std::string name = from_wide(std::wstring(data, wcsnlen(data, data_bytes / sizeof(wchar_t))));
        if (!name.empty() && !is_fixed_entry(name) && std::find(ports.begin(), ports.end(), name) == ports.end())
            ports.push_back(name);
    }
    RegCloseKey(key);
    std::sort(ports.begin(), ports.end(),
              [](const std::string& a, const std::string& b) { return sort_key(a) < sort_key(b); });
    return ports;
}

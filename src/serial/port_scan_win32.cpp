// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "platform/text_encoding.h"
#include "serial/fixed_ports.h"
#include "serial/port_order.h"
#include "serial/port_scan.h"

std::vector<std::string> listed_serial_ports()
{
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return names;
    for (DWORD index = 0;; ++index) {
        wchar_t value_name[256];
        DWORD value_name_length = static_cast<DWORD>(std::size(value_name));
        wchar_t data[256] = {};
        DWORD data_bytes = sizeof data - sizeof(wchar_t);  // room for the end the value may lack
        DWORD type = 0;
        const LSTATUS status = RegEnumValueW(key, index, value_name, &value_name_length, nullptr, &type,
                                             reinterpret_cast<BYTE*>(data), &data_bytes);
        if (status == ERROR_MORE_DATA)
            continue;  // no port name is that long
        if (status != ERROR_SUCCESS)
            break;
        if (type == REG_SZ)
            names.push_back(from_wide(std::wstring_view(data, wcsnlen(data, std::size(data)))));
    }
    RegCloseKey(key);
    return names;
}

// The root of the Linux scan has no meaning here.
std::vector<std::string> present_serial_ports(const std::string&)
{
    std::vector<std::string> ports;
    // The fixed names are in the box's list already.
    for (std::string& name : listed_serial_ports())
        if (!name.empty() && !is_fixed_port_name(name) &&
            std::find(ports.begin(), ports.end(), name) == ports.end())
            ports.push_back(std::move(name));
    sort_port_names(ports);
    return ports;
}

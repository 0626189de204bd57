// SPDX-License-Identifier: GPL-3.0-or-later
// Which names the Windows port opens: serial ports, and nothing that leads
// CreateFile to a share, a pipe or a disk.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "serial/port_name.h"

namespace {

TEST(WindowsPortName, SerialPortsOpenUnderTheDevicePrefix)
{
    const std::vector<std::string> listed{"CNCA0", "COM3", "bad\\name", "x:", ""};
    const struct {
        const char* name;
        const char* path;  // nullptr: refused
    } cases[] = {
        {"COM1", "\\\\.\\COM1"},
        {"COM10", "\\\\.\\COM10"},
        {"com30", "\\\\.\\com30"},
        {"CoM9999", "\\\\.\\CoM9999"},
        {"\\\\.\\COM12", "\\\\.\\COM12"},
        // Names of their own that drivers list as serial ports.
        {"CNCA0", "\\\\.\\CNCA0"},
        {"cnca0", "\\\\.\\cnca0"},
        {"\\\\.\\CNCA0", "\\\\.\\CNCA0"},
        // Shares, pipes, disks, files: what CreateFile takes besides ports.
        {"\\\\host\\share\\x", nullptr},
        {"\\\\127.0.0.1\\c$\\x", nullptr},
        {"\\\\.\\pipe\\x", nullptr},
        {"\\\\.\\PhysicalDrive0", nullptr},
        {"\\\\.\\C:", nullptr},
        {"\\\\.\\C:\\x", nullptr},
        {"\\\\?\\COM4", nullptr},
        {"\\\\?\\UNC\\host\\share", nullptr},
        {"//./COM1", nullptr},
        {"\\\\.\\COM1\\x", nullptr},
        {"\\\\.\\\\COM1", nullptr},
        {"\\COM1", nullptr},
        {"C:\\x", nullptr},
        {"..\\x", nullptr},
        {"NUL", nullptr},
        {"CON", nullptr},
        {"LPT1", nullptr},
        // Almost a COM port.
        {"COM0", nullptr},
        {"COM05", nullptr},
        {"COM", nullptr},
        {"COM1:", nullptr},
        {" COM1", nullptr},
        {"COM1 ", nullptr},
        {"COM+1", nullptr},
        {"COM-1", nullptr},
        {"COM10000", nullptr},
        {"COMx", nullptr},
        {"\\\\.\\", nullptr},
        {"", nullptr},
        // Listed, but a path and not a device name.
        {"bad\\name", nullptr},
        {"x:", nullptr},
        {"CNCB0", nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> path = windows_port_path(c.name, listed);
        if (c.path)
            EXPECT_EQ(path, std::optional<std::string>(c.path)) << '"' << c.name << '"';
        else
            EXPECT_EQ(path, std::nullopt) << '"' << c.name << '"';
    }
    EXPECT_EQ(windows_port_path("CNCA0", {}), std::nullopt) << "only while listed";
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// The ports present, found in a folder that stands for "/": its
// sys/class/tty as the kernel lists the ttys, its dev with pseudo-terminals
// linked in where the devices would be.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "serial/port_scan.h"

namespace fs = std::filesystem;

namespace {

class PortScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "scale-display-ports-XXXXXX").string();
        root = mkdtemp(pattern.data());
        fs::create_directories(root / "sys/class/tty");
        fs::create_directories(root / "dev");
        ASSERT_EQ(openpty(&master, &slave, pty_name, nullptr, nullptr), 0);
    }
    void TearDown() override
    {
        close(master);
        close(slave);
        fs::remove_all(root);
    }

    // A tty as the kernel lists it; type: the UART type of a built-in port.
    void add_tty(const std::string& name, const char* type = nullptr, bool device = true)
    {
        fs::create_directories(root / "sys/class/tty" / name);
        if (type)
            std::ofstream(root / "sys/class/tty" / name / "type") << type << "\n";
        if (device)
            fs::create_symlink(pty_name, root / "dev" / name);
    }
    void unplug(const std::string& name)
    {
        fs::remove_all(root / "sys/class/tty" / name);
        fs::remove(root / "dev" / name);
    }
    std::vector<std::string> scan() const { return present_serial_ports(root.string()); }

    fs::path root;
    int master = -1;
    int slave = -1;
    char pty_name[256] = {};
};

TEST_F(PortScan, AdaptersAndBuiltInPortsWithAUartInNaturalOrder)
{
    add_tty("ttyUSB10");
    add_tty("ttyUSB2");
    add_tty("ttyACM0");
    add_tty("ttyS0", "4");  // a 16550A answers
    add_tty("ttyS1", "0");  // registered, nothing behind it
    add_tty("ttyS2");  // no type at all
    add_tty("ttyS12", "4");
    add_tty("tty7");  // a virtual console
    add_tty("ttyUSB");  // no number
    add_tty("ttyUSBx1");
    add_tty("console");
    add_tty("ttyUSB3", nullptr, false);  // listed, but its device is gone
    EXPECT_EQ(scan(), (std::vector<std::string>{"ttyACM0", "ttyS0", "ttyS12", "ttyUSB2", "ttyUSB10"}));
}

TEST_F(PortScan, PortsThatAppearAndVanishBetweenScans)
{
    EXPECT_TRUE(scan().empty());
    add_tty("ttyUSB0");
    EXPECT_EQ(scan(), std::vector<std::string>{"ttyUSB0"});
    add_tty("ttyACM1");
    EXPECT_EQ(scan(), (std::vector<std::string>{"ttyACM1", "ttyUSB0"}));
    unplug("ttyUSB0");
    EXPECT_EQ(scan(), std::vector<std::string>{"ttyACM1"});
    unplug("ttyACM1");
    EXPECT_TRUE(scan().empty());
}

TEST_F(PortScan, NoTtyListAtAllIsNoPort)
{
    fs::remove_all(root / "sys");
    EXPECT_TRUE(scan().empty());
    EXPECT_TRUE(present_serial_ports((root / "nowhere").string()).empty());
}

}  // namespace

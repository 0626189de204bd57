// SPDX-License-Identifier: GPL-3.0-or-later
// Which devices count as terminals, by the kernel's tables on this machine
// and by small copies of them: a missing sysfs, a missing /proc, a sysfs
// that names another class.

#include "serial/tty_device.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class Pty {
public:
    Pty()
    {
        char name[256] = {};
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
            throw std::runtime_error("no pseudo-terminal");
        path = name;
    }
    ~Pty()
    {
        ::close(master_);
        ::close(slave_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    dev_t rdev() const
    {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_rdev;
    }

    std::string path;

private:
    int master_ = -1;
    int slave_ = -1;
};

// A folder of the test's own for copies of /sys and /proc.
class TablesFolder {
public:
    TablesFolder()
    {
        char pattern[] = "/tmp/tty-tables-XXXXXX";
        if (!::mkdtemp(pattern))
            throw std::runtime_error("no scratch folder");
        root = pattern;
    }
    ~TablesFolder() { std::filesystem::remove_all(root); }
    TablesFolder(const TablesFolder&) = delete;
    TablesFolder& operator=(const TablesFolder&) = delete;

    // A sysfs entry for major:minor whose class is the named one.
    void sysfs_class(dev_t rdev, const std::string& name) const
    {
        const std::string entry = root + "/sys/dev/char/" + std::to_string(major(rdev)) + ":" +
            std::to_string(minor(rdev));
        std::filesystem::create_directories(entry);
        std::filesystem::create_symlink("../../../class/" + name, entry + "/subsystem");
    }
    void drivers(const std::string& text) const
    {
        std::filesystem::create_directories(root + "/proc/tty");
        std::ofstream(root + "/proc/tty/drivers") << text;
    }
    DeviceTables tables() const { return {root + "/sys", root + "/proc"}; }

    std::string root;
};

dev_t rdev_of(const char* path)
{
    struct stat info {};
    return ::stat(path, &info) == 0 ? info.st_rdev : 0;
}

// The lines of this kind on a Debian machine.
const char* const kDrivers = "/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
                             "/dev/ptmx            /dev/ptmx       5       2 system\n"
                             "serial               /dev/ttyS       4 64-111 serial\n"
                             "pty_slave            /dev/pts      136 0-1048575 pty:slave\n"
                             "usbserial            /dev/ttyUSB   188 0-511 serial\n"
                             "unknown              /dev/tty        4 1-63 console\n";

TEST(TerminalDevice, ByTheKernelsOwnTables)
{
    Pty pty;
    EXPECT_TRUE(is_terminal_device(pty.rdev())) << pty.path << ": sysfs has no entry, the drivers' table has";
    const struct {
        const char* what;
        dev_t rdev;
        bool terminal;
    } cases[] = {
        {"/dev/ttyS0", makedev(4, 64), true},
        {"/dev/ttyUSB0", makedev(188, 0), true},
        {"/dev/null", makedev(1, 3), false},
        {"/dev/zero", makedev(1, 5), false},
        {"/dev/watchdog", makedev(10, 130), false},
        {"/dev/watchdog0", makedev(249, 0), false},
        {"/dev/rtc0", makedev(250, 0), false},
        // Terminals that stand for another one, or make a new one.
        {"/dev/tty", makedev(5, 0), false},
        {"/dev/console", makedev(5, 1), false},
        {"/dev/ptmx", makedev(5, 2), false},
        {"/dev/tty0", makedev(4, 0), false},
    };
    for (const auto& c : cases) {
        // A number's meaning is this machine's: check only the devices that
        // are there under it.
        if (rdev_of(c.what) != c.rdev)
            continue;
        EXPECT_EQ(is_terminal_device(c.rdev), c.terminal) << c.what;
    }
    EXPECT_FALSE(is_terminal_device(makedev(1, 3))) << "/dev/null";
}

TEST(TerminalDevice, FromCopiesOfTheTables)
{
    const dev_t pts = makedev(136, 3);
    const dev_t usb = makedev(188, 0);
    const dev_t watchdog = makedev(10, 130);
    {
        SCOPED_TRACE("no sysfs: the drivers' table decides");
        TablesFolder f;
        f.drivers(kDrivers);
        EXPECT_TRUE(is_terminal_device(pts, f.tables()));
        EXPECT_TRUE(is_terminal_device(usb, f.tables()));
        EXPECT_TRUE(is_terminal_device(makedev(4, 70), f.tables())) << "inside 64-111";
        EXPECT_FALSE(is_terminal_device(makedev(4, 112), f.tables())) << "past 64-111";
        EXPECT_FALSE(is_terminal_device(makedev(188, 512), f.tables())) << "past 0-511";
        EXPECT_FALSE(is_terminal_device(watchdog, f.tables()));
    }
    {
        SCOPED_TRACE("neither table: nothing is a terminal");
        TablesFolder f;
        EXPECT_FALSE(is_terminal_device(pts, f.tables()));
        EXPECT_FALSE(is_terminal_device(usb, f.tables()));
    }
    {
        SCOPED_TRACE("sysfs names the class, and its word goes");
        TablesFolder f;
        f.drivers(kDrivers);
        f.sysfs_class(usb, "tty");
        f.sysfs_class(pts, "watchdog");  // whatever the drivers' table says
        f.sysfs_class(watchdog, "misc");
        f.sysfs_class(makedev(5, 0), "tty");
        EXPECT_TRUE(is_terminal_device(usb, f.tables()));
        EXPECT_FALSE(is_terminal_device(pts, f.tables()));
        EXPECT_FALSE(is_terminal_device(watchdog, f.tables()));
        EXPECT_FALSE(is_terminal_device(makedev(5, 0), f.tables())) << "/dev/tty stands for another terminal";
    }
}

TEST(TerminalDevice, DriversTableLines)
{
    const struct {
        const char* line;
        unsigned major_number;
        unsigned minor_number;
        bool claims;
    } cases[] = {
        {"serial /dev/ttyS 4 64-111 serial", 4, 64, true},
        {"serial /dev/ttyS 4 64-111 serial", 4, 111, true},
        {"serial /dev/ttyS 4 64-111 serial", 4, 63, false},
        {"serial /dev/ttyS 4 64 serial", 4, 64, true},
        {"serial /dev/ttyS 4 64 serial", 4, 65, false},
        {"serial /dev/ttyS 4 64-111 serial", 40, 64, false},
        {"my serial driver /dev/ttyX 200 0-3 serial", 200, 2, true},  // a name with blanks
        {"serial /dev/ttyS 4 64-111", 4, 64, false},  // no type: not a line of the table
        {"serial /dev/ttyS 4 x-111 serial", 4, 64, false},
        {"serial /dev/ttyS 4 64- serial", 4, 64, false},
        {"serial /dev/ttyS -4 64 serial", 4, 64, false},
        {"", 0, 0, false},
        {"\n\n", 0, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tty_drivers_claim(c.line, c.major_number, c.minor_number), c.claims)
            << '"' << c.line << "\" " << c.major_number << ":" << c.minor_number;
    EXPECT_TRUE(tty_drivers_claim(kDrivers, 136, 7)) << "a later line of many";
}

TEST(TerminalDevice, FoundAndOpenedByItsHandleNotItsName)
{
    Pty pty;
    const std::string link = "/tmp/tty-device-link-" + std::to_string(::getpid());
    ASSERT_EQ(::symlink(pty.path.c_str(), link.c_str()), 0);
    UniqueFd found = find_terminal(link);
    ASSERT_TRUE(found) << std::strerror(errno);
    // The link now leads elsewhere: the open still reaches the terminal found.
    ASSERT_EQ(::unlink(link.c_str()), 0);
    ASSERT_EQ(::symlink("/dev/null", link.c_str()), 0);
    const int fd = open_found_terminal(found.get(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_TRUE(::isatty(fd));
    ::close(fd);
    found.reset();

    EXPECT_FALSE(find_terminal(link)) << "/dev/null";
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_FALSE(find_terminal("/tmp"));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_FALSE(find_terminal("/dev/no-such-port"));
    EXPECT_EQ(errno, ENOENT);
    ::unlink(link.c_str());
}

// Even where a caller leaves O_NOCTTY out, a session leader without a
// terminal does not take the port on as its own: the line's hang-up would
// then end the program.
TEST(TerminalDevice, NeverOpenedAsTheControllingTerminal)
{
    Pty pty;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        UniqueFd found = find_terminal(pty.path);
        if (::setsid() < 0 || !found)
            ::_exit(2);
        const int fd = open_found_terminal(found.get(), O_RDWR | O_NONBLOCK);
        if (fd < 0)
            ::_exit(3);
        // Only a process with a controlling terminal can open /dev/tty.
        ::_exit(::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC) < 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: the port became the controlling terminal; 2, 3: no terminal found, opened";
}

}  // namespace

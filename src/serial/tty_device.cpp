// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/tty_device.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <climits>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Decides whether a device number belongs to a terminal and opens that device without looking its
// name up twice. find_terminal gets a handle that does not open the device, and is_terminal_device
// judges its number: terminals refused outright come first, then the sysfs class, then the
// drivers' table if sysfs gives no answer. That handle goes to open_found_terminal, which opens
// the same inode and checks the device number again. someones_controlling_terminal works on an
// already open terminal and searches the process entries under /proc.
constexpr unsigned kTtyMajor = 4;  // virtual consoles and the first serial ports
constexpr unsigned kTtyAuxMajor = 5;  // /dev/tty, /dev/console, /dev/ptmx

// /dev/tty0 (the console in front), /dev/tty, /dev/console and /dev/ptmx.
bool stands_for_another_terminal(unsigned major_number, unsigned minor_number)
{
    // 4:0 is refused while 4:64 passes; 5:0, 5:1 and 5:2 are refused while 5:3 passes.
    return (major_number == kTtyMajor && minor_number == 0) || (major_number == kTtyAuxMajor && minor_number <= 2);
}

// Cuts the next word off the front of text, so repeated calls walk along a line. An empty result
// means that only blanks were left, which is how line_claims knows to stop.
std::string_view next_word(std::string_view& text)
{
    const std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) {
        text = {};
        return {};
    }
    text.remove_prefix(begin);
    // For the last word find_first_of gives npos, and min turns that into the remaining length,
    // which remove_prefix can take.
    const std::size_t end = std::min(text.find_first_of(" \t"), text.size());
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(end);
    return word;
}

bool parse_number(std::string_view text, unsigned& number)
{
    // The whole text must be digits: "64x" stops before the end, an empty text is an error, and so
    // is a number too large for unsigned.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// "major minor-range type" at the end of a line: the driver's name before
// them may hold anything.
bool line_claims(std::string_view line, unsigned major_number, unsigned minor_number)
{
    std::string_view words[5];
    std::size_t count = 0;
    std::string_view rest = line;
    for (std::string_view word = next_word(rest); !word.empty(); word = next_word(rest)) {
        // Once five words are held, the oldest drops out, so the last five of the line remain. "my
        // serial /dev/ttyS 4 64-95 serial" loses "my", which leaves 4 in words[2] and 64-95 in
        // words[3] however many words the driver's name has.
        if (count == std::size(words)) {
            for (std::size_t i = 1; i < count; ++i)
                words[i - 1] = words[i];
            --count;
        }
        words[count++] = word;
    }
    if (count < 5)
        return false;
    unsigned major_listed = 0;
    if (!parse_number(words[2], major_listed) || major_listed != major_number)
        return false;
    const std::string_view range = words[3];
    const std::size_t dash = range.find('-');
    unsigned first = 0;
    unsigned last = 0;
    // A driver with a single minor is listed without a dash, so "0" is treated as the range 0 to
    // 0.
    if (dash == std::string_view::npos) {
        if (!parse_number(range, first))
            return false;
        last = first;
    } else if (!parse_number(range.substr(0, dash), first) || !parse_number(range.substr(dash + 1), last)) {
        return false;
    }
    return first <= minor_number && minor_number <= last;
}

enum class SysfsAnswer { tty, other, unknown };

SysfsAnswer sysfs_class(const std::string& sys_root, unsigned major_number, unsigned minor_number)
{
    const std::string entry = sys_root + "/dev/char/" + std::to_string(major_number) + ":" +
        std::to_string(minor_number);
    char target[PATH_MAX];
    // readlink does not end the text with a zero, so its length bounds the view below. A link
    // ending in "/class/tty" gives the name "tty".
    const ssize_t length = ::readlink((entry + "/subsystem").c_str(), target, sizeof target - 1);
    if (length < 0) {
        // An entry without a class says nothing; no entry at all leaves it
        // to the drivers' table.
        return SysfsAnswer::unknown;
    }
    const std::string_view link(target, static_cast<std::size_t>(length));
    const std::size_t slash = link.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? link : link.substr(slash + 1);
    return name == "tty" ? SysfsAnswer::tty : SysfsAnswer::other;
}

bool drivers_table_claims(const std::string& proc_root, unsigned major_number, unsigned minor_number)
{
    const int fd = ::open((proc_root + "/tty/drivers").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // The size is tested before appending, so text exceeds 256 KiB by one buffer at most.
        // After a read error the part already read is still searched.
        if (got <= 0 || text.size() > 256 * 1024)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return tty_drivers_claim(text, major_number, minor_number);
}

}  // namespace

bool tty_drivers_claim(std::string_view drivers, unsigned major_number, unsigned minor_number)
{
    while (!drivers.empty()) {
        const std::size_t end = std::min(drivers.find('\n'), drivers.size());
        if (line_claims(drivers.substr(0, end), major_number, minor_number))
            return true;
        // A last line without a newline has end equal to the size, and stepping past it would run
        // beyond the view.
        drivers.remove_prefix(std::min(end + 1, drivers.size()));
    }
    return false;
}

bool is_terminal_device(dev_t rdev, const DeviceTables& tables)
{
    const unsigned major_number = major(rdev);
    const unsigned minor_number = minor(rdev);
    // This has to come before the sysfs lookup, because the kernel lists these devices in the
    // class "tty" as well.
    if (stands_for_another_terminal(major_number, minor_number))
        return false;
    switch (sysfs_class(tables.sys, major_number, minor_number)) {
    case SysfsAnswer::tty:
        return true;
    // Another class is a final answer; the drivers' table is not asked.
    case SysfsAnswer::other:
        return false;
    case SysfsAnswer::unknown:
        break;
    }
    return drivers_table_claims(tables.proc, major_number, minor_number);
}

UniqueFd find_terminal(const std::string& path, const DeviceTables& tables)
{
    UniqueFd found(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!found)
        return {};
    struct stat info {};
    int code = 0;
    if (::fstat(found.get(), &info) < 0)
        code = errno;
    else if (S_ISDIR(info.st_mode))
        code = EISDIR;
    else if (!S_ISCHR(info.st_mode) || !is_terminal_device(info.st_rdev, tables))
        code = ENOTTY;
    if (code != 0) {
        // Closing the handle may change errno, so the code is stored only afterwards.
        found.reset();
        errno = code;
        return {};
    }
    return found;
}

int open_found_terminal(int found, int flags)
{
    struct stat expected {};
    // The device number noted here is what the new descriptor is compared with after the open.
    if (::fstat(found, &expected) < 0)
        return -1;
    // The handle's own entry under /proc opens the inode it holds, not
    // whatever the name leads to now.
    const std::string self = "/proc/self/fd/" + std::to_string(found);
    // Never the controlling terminal, whatever the caller asked: a serial
    // line that became it would hang the program up with it.
    const int fd = ::open(self.c_str(), flags | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat opened {};
    int code = 0;
    if (::fstat(fd, &opened) < 0)
        code = errno;
    else if (!S_ISCHR(opened.st_mode) || opened.st_rdev != expected.st_rdev)
        code = ENOTTY;
    if (code != 0) {
        ::close(fd);
        errno = code;
        return -1;
    }
    return fd;
}

// The kernel tells a session's own members only, so the processes' entries
// are read, as ps -t does.
bool someones_controlling_terminal(int fd)
{
    struct stat terminal {};
    if (::fstat(fd, &terminal) != 0)
        return false;
    // If /proc cannot be opened, the error code keeps the constructor from throwing and the loop
    // runs zero times, so the answer is false.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Process entries have names made only of digits; others such as "self" are passed over.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat_file(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat_file, line))
            continue;  // gone meanwhile
        // After the command's closing parenthesis: state, parent, group,
        // session, then the terminal's number.
        std::istringstream fields(line.substr(line.rfind(')') + 1));
        std::string state;
        long long parent = 0, group = 0, session = 0;
        unsigned long long tty = 0;
        // A terminal number of 0 means that the process has no controlling terminal.
        if (!(fields >> state >> parent >> group >> session >> tty) || tty == 0)
            continue;
        // The minor number is split around the major: its low 8 bits sit at the bottom and the
        // rest from bit 20 up. For 136:300 the field is 0x10882c: bits 8 to 19 give 0x88, which is
        // 136, and 0x2c plus 0x100 gives 300.
        const unsigned tty_major = (tty >> 8) & 0xfff;
        const unsigned tty_minor = (tty & 0xff) | ((tty >> 12) & 0xfff00);
        if (tty_major == major(terminal.st_rdev) && tty_minor == minor(terminal.st_rdev))
            return true;
    }
    return false;
}

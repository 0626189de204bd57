// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which devices may be opened as a serial port: only those the kernel counts
// as terminals. Opening a device is already an act for some drivers (a
// watchdog starts counting down on open, and one that is closed without its
// magic byte reboots the machine), so a name that leads anywhere else, be it
// a regular file, /dev/null, a FIFO or a folder, is refused before any open.

#include <string>
#include <string_view>

#include <sys/types.h>

#include "platform/unique_fd.h"

// The kernel's own tables, under these roots: /sys and /proc unless set
// (tests point them at a fixture).
struct DeviceTables {
    std::string sys = "/sys";
    std::string proc = "/proc";
};

// The character device rdev is a terminal that can be a serial line: its
// class in sysfs is "tty" or, where sysfs has no entry (pseudo-terminal
// slaves never have one) or is not mounted, a tty driver in /proc/tty/drivers
// claims its numbers. Where neither table can be read the answer is no: a
// device the program cannot tell from a watchdog is not opened on a guess.
// The terminals that stand for another one (/dev/tty, /dev/console,
// /dev/tty0) or make a new one (/dev/ptmx) are no lines to a device and are
// refused too.
bool is_terminal_device(dev_t rdev, const DeviceTables& tables = {});

// One line of /proc/tty/drivers claims major:minor.
bool tty_drivers_claim(std::string_view drivers, unsigned major_number, unsigned minor_number);

// Finds the terminal a path leads to, following links, without opening the
// device itself (O_PATH: no driver sees it). Returns that handle, or an
// empty one with errno: the lookup's own error, EISDIR for a folder, ENOTTY
// for anything that is not a terminal.
UniqueFd find_terminal(const std::string& path, const DeviceTables& tables = {});

// Opens the very device find_terminal found, with flags (O_RDWR and so on)
// and never as the controlling terminal, and confirms on the new descriptor that it is that character device. The
// name is not looked up again, so a link switched in the meantime cannot
// send the open elsewhere. Returns -1 with errno on failure.
int open_found_terminal(int found, int flags);

// Whether the open terminal is some process's controlling terminal: a
// login's or a shell's (a settings file any operator may edit can name
// another operator's /dev/pts/N), never a free line to a scale.
bool someones_controlling_terminal(int fd);

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The serial ports present on this machine, by the short names the
// port-name box takes and the serial layer opens ("ttyUSB0" is /dev/ttyUSB0).

#include <string>
#include <vector>

// USB adapters (ttyUSB*, ttyACM*) and the built-in ports (ttyS*) that have
// a real UART behind them, in natural order (ttyS2 before ttyS10). root
// stands for "/", so a test can give a folder with its own sys/class/tty
// and dev.
std::vector<std::string> present_serial_ports(const std::string& root = "/");

#ifdef _WIN32
// The names the system lists as its serial ports
// (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, one value per present port, its data
// the port's name), as their drivers gave them: unsorted, the box's fixed names
// and repeats included.
std::vector<std::string> listed_serial_ports();
#endif

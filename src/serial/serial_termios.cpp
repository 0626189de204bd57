// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/serial_termios.h"

#include <charconv>

#include "serial/serial_common.h"

std::string device_path(std::string_view port_name)
{
    constexpr std::string_view com = "COM";
    if (port_name.size() > com.size() && port_name.substr(0, com.size()) == com) {
        const auto digits = port_name.substr(com.size());
        unsigned long long number = 0;
        const auto* first = digits.data();
        const auto* last = first + digits.size();
        // from_chars takes no sign, so "COM+1" and "COM-1" fall through as names.
        const auto [end, error] = std::from_chars(first, last, number);
        if (error == std::errc() && end == last && number >= 1)
            return "/dev/ttyS" + std::to_string(number - 1);
    }
    if (!port_name.empty() && port_name.front() == '/')
        return std::string(port_name);
    return "/dev/" + std::string(port_name);
}

speed_t termios_speed(Baud rate)
{
    switch (rate) {
    case Baud::br300:
        return B300;
    case Baud::br600:
        return B600;
    case Baud::br1200:
        return B1200;
    case Baud::br2400:
        return B2400;
    case Baud::br4800:
        return B4800;
    case Baud::br9600:
        return B9600;
    case Baud::br19200:
        return B19200;
    case Baud::br38400:
        return B38400;
    case Baud::br115200:
        return B115200;
    }
    return termios_speed(kPortDefaultBaud);
}

void configure_termios(termios& t, const LineParameters& p)
{
    // Every input, output and local flag off: no CR/LF mapping, no stripping,
    // no break or parity marking, no parity check (a byte with a parity error
    // is passed on as it came), no XON/XOFF, no echo, no signals, no canonical
    // lines.
    t.c_iflag = 0;
    t.c_oflag = 0;
    t.c_lflag = 0;

    // Receiver on, modem status lines ignored; no RTS/CTS flow control and no
    // hang-up on close, as DTR is held off anyway.
    tcflag_t cflag = CREAD | CLOCAL;
    cflag |= p.Databits == DataBitCount::db7 ? CS7 : CS8;
    if (p.Stopbits == StopBitCount::sb2)
        cflag |= CSTOPB;
    switch (p.Parity) {
    case ParityMode::paNone:
        break;
    case ParityMode::paOdd:
        cflag |= PARENB | PARODD;
        break;
    case ParityMode::paEven:
        cflag |= PARENB;
        break;
    // Stick parity: with CMSPAR, PARODD selects a parity bit of 1.
    case ParityMode::paMark:
        cflag |= PARENB | CMSPAR | PARODD;
        break;
    case ParityMode::paSpace:
        cflag |= PARENB | CMSPAR;
        break;
    }
    t.c_cflag = cflag;

    const speed_t speed = termios_speed(p.Baudrate);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);

    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

std::chrono::microseconds character_time(const LineParameters& p)
{
    long long bits = 1;  // start bit
    bits += p.Databits == DataBitCount::db7 ? 7 : 8;
    bits += p.Parity == ParityMode::paNone ? 0 : 1;
    bits += p.Stopbits == StopBitCount::sb2 ? 2 : 1;
    return std::chrono::microseconds(bits * 1'000'000 / bits_per_second(p.Baudrate));
}

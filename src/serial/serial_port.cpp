// SPDX-License-Identifier: GPL-3.0-or-later
// The parts of the serial port that are the same on every system.

#include "serial/serial_port.h"

#include <utility>

#include "serial/serial_backend.h"
#include "serial/serial_common.h"

int bits_per_second(Baud rate)
{
    switch (rate) {
    case Baud::br300:
        return 300;
    case Baud::br600:
        return 600;
    case Baud::br1200:
        return 1200;
    case Baud::br2400:
        return 2400;
    case Baud::br4800:
        return 4800;
    case Baud::br9600:
        return 9600;
    case Baud::br19200:
        return 19200;
    case Baud::br38400:
        return 38400;
    case Baud::br115200:
        return 115200;
    }
    return 4800;
}

SerialPort::SerialPort(Dispatcher dispatcher) : impl_(make_system_port(std::move(dispatcher))) {}

SerialPort::~SerialPort()
{
    close();
}

void SerialPort::set_events(Events events)
{
    impl_->events = std::move(events);
}

void SerialPort::open()
{
    if (connected())
        return;  // already open: the parameters apply at the next open
    impl_->open(expand_port_number(params.DeviceName, PortNum), params);
}

void SerialPort::close() noexcept
{
    impl_->close();
}

bool SerialPort::connected() const
{
    return impl_->is_open();
}

bool SerialPort::lock_file_missing() const
{
    return impl_->lock_file_missing();
}

int SerialPort::read(std::uint8_t* buffer, int n)
{
    return impl_->read(buffer, n);
}

bool SerialPort::write_byte(std::uint8_t byte)
{
    return impl_->write_byte(byte);
}

void SerialPort::purge()
{
    impl_->purge();
}

int SerialPort::input_count()
{
    return impl_->input_count();
}

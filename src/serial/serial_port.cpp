// SPDX-License-Identifier: GPL-3.0-or-later
// The parts of the serial port that are the same on every system.

#include "serial/serial_port.h"

#include <utility>

#include "serial/serial_backend.h"
#include "serial/serial_common.h"

namespace {

// What a "%d" in the device name stands for; nothing in the program sets
// another number.
constexpr int kPortNumber = 0;

}  // namespace

int bits_per_second(Baud rate)
{
    for (const BaudRate& entry : kBaudRates)
        if (entry.rate == rate)
            return entry.bits_per_second;
    return bits_per_second(kPortDefaultBaud);  // in the table: no second miss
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
    impl_->open(expand_port_number(params.DeviceName, kPortNumber), params);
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

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What each system's serial port implements behind SerialPort, which only
// forwards to it (see serial_port.h for what every call does).

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "serial/serial_port.h"

// The longest wait for a read or a direct write to complete, on every system.
inline constexpr std::chrono::milliseconds kOperationLimit{1000};

struct SerialPort::Impl {
    virtual ~Impl() = default;

    Events events;  // the notifications read them on the UI thread
    // Reads and purges so far, UI thread only: a handler that did neither
    // left its bytes unread.
    std::uint64_t consumed = 0;

    // Opens the device with the line applied and starts watching.
    virtual void open(const std::string& device_name, const LineParameters& line) = 0;
    virtual void close() noexcept = 0;
    virtual bool is_open() const = 0;
    // Open without a lock file of ours, where the system has lock files.
    virtual bool lock_file_missing() const { return false; }
    virtual int read(std::uint8_t* buffer, int n) = 0;
    virtual bool write_byte(std::uint8_t byte) = 0;
    virtual void purge() = 0;
    virtual int input_count() = 0;
};

// The port of the system this is built for.
std::unique_ptr<SerialPort::Impl> make_system_port(SerialPort::Dispatcher dispatcher);

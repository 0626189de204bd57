// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The serial port the window talks to the scale through. Toolkit-free: the
// window hands in a dispatcher that runs a callable on its UI thread, and the
// port delivers its notifications through it.

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

enum class Baud { br300, br600, br1200, br2400, br4800, br9600, br19200, br38400, br115200 };
// Every rate with its bits per second, slowest first: the only place the
// numbers are written.
struct BaudRate {
    Baud rate;
    std::int32_t bits_per_second;
};
inline constexpr std::array<BaudRate, 9> kBaudRates{{
    {Baud::br300, 300},
    {Baud::br600, 600},
    {Baud::br1200, 1200},
    {Baud::br2400, 2400},
    {Baud::br4800, 4800},
    {Baud::br9600, 9600},
    {Baud::br19200, 19200},
    {Baud::br38400, 38400},
    {Baud::br115200, 115200},
}};
enum class ParityMode { paNone, paOdd, paEven, paMark, paSpace };
enum class StopBitCount { sb1, sb2 };
enum class DataBitCount { db7, db8 };

// The port's own rate until Connect applies the speed box's, and what a
// value outside the enumeration is taken for. It is not the speed a first
// start shows in the box (settings_file.h): that one is the settings' own.
inline constexpr Baud kPortDefaultBaud = Baud::br4800;

int bits_per_second(Baud rate);

// What Connect records on the port while it is closed; applied at the next open.
struct LineParameters {
    // Its first "%d" becomes 0 at open: the window has no port number to put
    // there, so a name typed as "COM%d" opens COM0.
    std::string DeviceName;
    Baud Baudrate = kPortDefaultBaud;
    ParityMode Parity = ParityMode::paNone;
    StopBitCount Stopbits = StopBitCount::sb1;
    DataBitCount Databits = DataBitCount::db8;
};

// Every failure of the port carries the operator-facing text. device_lost()
// is true when the system says the device itself is gone (an unplugged USB
// adapter), as opposed to one refused call.
class SerialError : public std::runtime_error {
public:
    SerialError(const std::string& text, int code, bool device_lost = false)
        : std::runtime_error(text),
          code_(code),
          device_lost_(device_lost)
    {
    }
    int code() const { return code_; }
    bool device_lost() const { return device_lost_; }

private:
    int code_;
    bool device_lost_;
};

class SerialPort {
public:
    // Runs a callable on the UI thread, later; callable from any thread.
    using Dispatcher = std::function<void(std::function<void()>)>;

    struct Events {
        // Bytes are waiting; count >= 1, taken on the UI thread just before.
        std::function<void(int count)> rx_char;
        // An error escaped a notification (counting, the handler, a hang-up).
        std::function<void(std::exception_ptr)> error;
    };

    explicit SerialPort(Dispatcher dispatcher);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Recorded while closed, applied by open().
    LineParameters params;

    void set_events(Events events);

    // Opens the device with no sharing, applies the line, starts watching.
    // Throws SerialError with one of the open texts; the device is then released.
    void open();
    // Stops the watcher and releases the device; never throws, never blocks on
    // the UI thread. Does nothing when closed.
    void close() noexcept;
    bool connected() const;
    // Open, but without the lock file by which programs that take no flock
    // see that the port is in use (where the system has lock files): the
    // lock folder could not be written, or a stale lock there could not be
    // removed. The port itself is held exclusively all the same.
    bool lock_file_missing() const;

    // Up to n bytes already received; 0 when closed. Throws "Read error".
    int read(std::uint8_t* buffer, int n);
    // One byte; returns once it has left the output queue or after the
    // backend's operation limit (serial_backend.h).
    // False when closed or not written in time. Throws "Write error".
    bool write_byte(std::uint8_t byte);
    // Drops both queues. Nothing when closed. Throws "Error clearing buffers".
    void purge();
    // Bytes in the input queue; 0 when closed. Throws "Error retrieving statistics".
    int input_count();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The busy-port test: opens the named device exclusively and releases it.
bool probe_exclusive_open(const std::string& port_name);

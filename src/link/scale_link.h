// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window's link to the scale: connect and disconnect, the commands and
// the receive handling, on the window's port, shown through its view. The
// connected flag is the link's own: the window reads it, and every step that
// opens or closes the port is here. Everything runs on the UI thread, one
// step at a time.

#include <exception>
#include <string_view>

#include "link/window_view.h"
#include "publish/publisher.h"
#include "serial/serial_port.h"

class ScaleLink {
public:
    ScaleLink(WindowView& view, SerialPort& port);

    // Connected: true from a successful Connect to the next Disconnect.
    const bool& port_open() const { return port_open_; }

    // The state a new window starts in: disconnected, the status text saying so.
    void start_disconnected();
    // The Connect button: nothing while one of the five texts is empty,
    // otherwise Disconnect while connected and Connect while not.
    void toggle();
    // A tick of the poll timer, and the two buttons.
    void poll();
    void tare();
    void zero();
    // File, Exit: while connected, the port is closed at once. The flag, the
    // status text, the locks and the timer are left to the disconnect that
    // the window's close runs next, which then finds the port closed. (A
    // close that is cancelled, its settings not saved, leaves them so.)
    void close_for_exit() noexcept;
    // Bytes are waiting: read the counted block and show its reading.
    void receive(int count, std::string_view decimal_separator);
    // An error that ended a handler or a notification, in the standard error
    // box. A lost device disconnects first, so that it is reported once and
    // not again by every poll.
    void report(std::exception_ptr error) noexcept;
    // Readings and state changes are also handed to the publisher, when
    // there is one; it never holds the link up.
    void set_publisher(Publisher* publisher) { publisher_ = publisher; }

private:
    void connect();
    void disconnect();
    void show_status(const char* state);
    void publish_state(bool open) noexcept;

    WindowView& view_;
    SerialPort& port_;
    bool port_open_ = false;
    Publisher* publisher_ = nullptr;
};

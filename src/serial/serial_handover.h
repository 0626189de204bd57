// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How a serial port's watcher thread hands its notifications to the UI
// thread: one at a time, each waited for, and none able to reach a port that
// was closed or destroyed in the meantime. The system's port watches the
// device; the notification counts the waiting bytes, calls the handlers and
// reports what went wrong.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "serial/serial_backend.h"
#include "serial/serial_common.h"
#include "serial/serial_port.h"

// What one open of the port shares with its watcher and with the
// notifications it posted. A notification may run after the port was closed
// or even destroyed; it then finds owner null and only releases the watcher.
struct HandoverSession {
    explicit HandoverSession(SerialPort::Impl& port) : owner(&port) {}

    std::mutex mutex;
    std::condition_variable changed;
    SerialPort::Impl* owner;  // null once this open has been closed
    bool stopping = false;
    bool notification_ran = false;
    int left_unread = 0;  // what the last notification left in the input queue

    SerialPort::Impl* current_owner();
    void release_watcher(int unread);
    // Watcher: whether more bytes wait than the last notification left unread.
    // Fewer now were read or purged since; new bytes count from there.
    bool brings_news(int waiting);
    // Close: the watcher stops posting, posted notifications find no port.
    void end();
};

// Watcher: hands one notification to the UI thread and blocks until it has
// run or the port is being closed; false when the watcher has to stop.
bool post_notification(const std::shared_ptr<HandoverSession>& session, const SerialPort::Dispatcher& dispatch);

// Watcher, as it ends: unless the port is being closed, one last notification
// hands over what is waiting and then reports failure.
void post_watch_end(const std::shared_ptr<HandoverSession>& session, const SerialPort::Dispatcher& dispatch,
                    const SerialError& failure);

// The watcher thread of an open port and the session it shares.
class Watcher {
public:
    // Watches until told to stop (returns 0) or until watching fails (returns
    // the system's code).
    using Watch = std::function<SystemCode(std::shared_ptr<HandoverSession>, SerialPort::Dispatcher)>;

    // Runs watch on a new thread for port, with a copy of the dispatcher of
    // its own. However the watch ends, other than by a close, the port's
    // error event hears of it as a lost device, so that the window never
    // looks connected with nothing watching. Throws " Error setting EventMask".
    void start(SerialPort::Impl& port, const SerialPort::Dispatcher& dispatcher, Watch watch);
    // First step of a close, before the system's watch is woken.
    void stop() noexcept;
    // Last step: waits for the thread. It never waits on the UI thread without
    // watching the stop flag, so this returns promptly even with a
    // notification still queued.
    void join() noexcept;

private:
    std::shared_ptr<HandoverSession> session_;
    std::thread thread_;
};

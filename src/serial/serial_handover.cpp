// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/serial_handover.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>

SerialPort::Impl* HandoverSession::current_owner()
{
    std::lock_guard lock(mutex);
    return owner;
}

void HandoverSession::release_watcher(int unread)
{
    {
        std::lock_guard lock(mutex);
        notification_ran = true;
        left_unread = unread;
    }
    changed.notify_all();
}

bool HandoverSession::brings_news(int waiting)
{
    std::lock_guard lock(mutex);
    const bool news = waiting > left_unread;
    if (waiting < left_unread)
        left_unread = waiting;
    return news;
}

void HandoverSession::end()
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
        owner = nullptr;
    }
    changed.notify_all();
}

namespace {

void report(const SerialPort::Events& events, std::exception_ptr error)
{
    if (!events.error)
        return;
    try {
        events.error(std::move(error));
    } catch (...) {
        // Nowhere left to send it.
    }
}

// Runs on the UI thread. end: the watch is over, for this reason.
void deliver(const std::shared_ptr<HandoverSession>& session, const std::optional<SerialError>& end)
{
    struct Release {
        HandoverSession& s;
        int unread = 0;
        ~Release() { s.release_watcher(unread); }
    } release{*session, 0};

    SerialPort::Impl* port = session->current_owner();
    if (!port)
        return;
    // A copy: the handler may replace the events or close the port.
    const SerialPort::Events events = port->events;
    const std::uint64_t consumed = port->consumed;
    try {
        const int count = port->input_count();
        if (count >= 1 && events.rx_char)
            events.rx_char(count);
        // Bytes the handler neither read nor purged are no news for the next one.
        if (port == session->current_owner() && port->consumed == consumed)
            release.unread = count;
    } catch (const SerialError&) {
        // A hang-up or a lost device fails the count too; the end's report says it all.
        if (!end)
            report(events, std::current_exception());
    } catch (...) {
        report(events, std::current_exception());
    }
    if (end && session->current_owner())
        report(events, std::make_exception_ptr(*end));
}

bool post(const std::shared_ptr<HandoverSession>& session, const SerialPort::Dispatcher& dispatch,
          std::optional<SerialError> end)
{
    {
        std::lock_guard lock(session->mutex);
        if (session->stopping)
            return false;
        session->notification_ran = false;
    }
    const bool wait = !end;
    try {
        dispatch([session, end = std::move(end)] { deliver(session, end); });
    } catch (...) {
        return false;  // the UI side is gone
    }
    if (!wait)
        return false;
    std::unique_lock lock(session->mutex);
    session->changed.wait(lock, [&] { return session->notification_ran || session->stopping; });
    return !session->stopping;
}

}  // namespace

bool post_notification(const std::shared_ptr<HandoverSession>& session, const SerialPort::Dispatcher& dispatch)
{
    return post(session, dispatch, std::nullopt);
}

void post_watch_end(const std::shared_ptr<HandoverSession>& session, const SerialPort::Dispatcher& dispatch,
                    const SerialError& failure)
{
    post(session, dispatch, failure);
}

void Watcher::start(SerialPort::Impl& port, const SerialPort::Dispatcher& dispatcher, Watch watch)
{
    session_ = std::make_shared<HandoverSession>(port);
    auto run = [watch = std::move(watch)](std::shared_ptr<HandoverSession> session,
                                          SerialPort::Dispatcher dispatch) {
        try {
            const SystemCode failure = watch(session, dispatch);
            // Nothing is posted once the port is being closed.
            post_watch_end(session, dispatch, watch_ended(failure));
        } catch (...) {
            // Whatever stopped the watch, the port is unwatched from here on.
            try {
                post_watch_end(session, dispatch, SerialError(error_text(SerialErrorKind::read), 0, true));
            } catch (...) {
            }
        }
    };
    try {
        thread_ = std::thread(std::move(run), session_, dispatcher);
    } catch (const std::system_error& e) {
        session_.reset();
        throw_error(SerialErrorKind::event_mask, e.code().value());
    }
}

void Watcher::stop() noexcept
{
    if (session_)
        session_->end();
}

void Watcher::join() noexcept
{
    if (thread_.joinable()) {
        try {
            thread_.join();
        } catch (...) {
            thread_.detach();
        }
    }
    session_.reset();
}

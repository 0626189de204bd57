// SPDX-License-Identifier: GPL-3.0-or-later
// The serial port on Windows: a COM device opened with no sharing in
// overlapped mode, a watcher thread on WaitCommEvent that hands one
// notification at a time to the UI thread, and direct writes from the
// caller's thread.

#include "serial/serial_port.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/text_encoding.h"
#include "serial/serial_backend.h"
#include "serial/serial_common.h"
#include "serial/serial_dcb.h"
#include "serial/serial_faults.h"
#include "serial/serial_handover.h"
#include "serial/port_name.h"
#include "serial/port_scan.h"

// What an unplugged USB adapter gives on a handle that was open: the driver
// refuses every call, each driver with codes of its own. Wine says "not
// ready" for a tty that hung up.
bool is_device_lost(SystemCode code)
{
    constexpr SystemCode no_such_device = 433;  // ERROR_NO_SUCH_DEVICE, which MinGW's headers lack
    switch (code) {
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_GEN_FAILURE:
    case ERROR_NOT_READY:
    case no_such_device:
        return true;
    default:
        return false;
    }
}

namespace {

constexpr auto operation_limit_ms = static_cast<DWORD>(kOperationLimit.count());
constexpr DWORD queue_bytes = 2048;
// Received bytes and line errors; the other two are watched but lead nowhere.
constexpr DWORD watched_events = EV_RXCHAR | EV_ERR | EV_PERR | EV_EVENT1;
// How long the watcher rests when a wait brought nothing new: some drivers
// (Wine's among them) report waiting bytes at once, or end every wait early.
constexpr DWORD idle_pause_ms = 10;

// Serial ports only (see port_name.h), and a server at the other end, were
// there one, may learn who we are but not act as us.
HANDLE open_device(const std::string& port_name)
{
    std::optional<std::string> path = windows_port_path(port_name, {});
    if (!path)
        path = windows_port_path(port_name, listed_serial_ports());
    if (!path) {
        // As a name the system will not open for us.
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(to_wide(*path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
}

void close_if_open(HANDLE& h)
{
    if (h != nullptr && h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    h = nullptr;
}

bool is_set(HANDLE event)
{
    return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

}  // namespace

bool probe_exclusive_open(const std::string& port_name)
{
    HANDLE h = open_device(port_name);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
}

namespace {

struct Win32Port final : SerialPort::Impl {
    explicit Win32Port(SerialPort::Dispatcher d) : dispatcher(std::move(d)) {}

    SerialPort::Dispatcher dispatcher;
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE stop_event = nullptr;  // set by close: the watcher ends
    HANDLE io_event = nullptr;  // completion of reads and writes, UI thread only
    Watcher watcher;

    bool is_open() const override { return handle != INVALID_HANDLE_VALUE; }
    void open(const std::string& device_name, const LineParameters& line) override;
    void close() noexcept override;
    void release_device() noexcept;
    void start_watching();
    DWORD finish(OVERLAPPED& pending, SerialErrorKind kind);

    int read(std::uint8_t* buffer, int n) override;
    bool write_byte(std::uint8_t byte) override;
    void purge() override;
    int input_count() override;
};

// The result of an operation whose event is set. The event may be set a
// moment before the result is in (Wine does this now and then): that is no
// failure, the result follows, and it is asked for again until it is there
// or the limit has passed, when the operation is cancelled. False, with the
// code in GetLastError(), when the operation failed or was cancelled.
bool settled_result(HANDLE port, OVERLAPPED& pending, DWORD& count)
{
    const ULONGLONG give_up = GetTickCount64() + operation_limit_ms;
    while (!GetOverlappedResult(port, &pending, &count, FALSE)) {
        if (GetLastError() != ERROR_IO_INCOMPLETE)
            return false;
        if (GetTickCount64() >= give_up) {
            CancelIoEx(port, &pending);
            return GetOverlappedResult(port, &pending, &count, TRUE) != 0;
        }
        Sleep(1);
    }
    return true;
}

enum class Waited { events, stop, failed };

// One WaitCommEvent, ended early by the stop event. The overlapped block is
// not in use any more when this returns.
Waited wait_for_events(HANDLE port, HANDLE stop_event, OVERLAPPED& pending, DWORD& mask, DWORD& failure)
{
    mask = 0;
    if (const SystemCode injected = take_fault(FaultPoint::watch_wait)) {
        failure = static_cast<DWORD>(injected);
        return Waited::failed;
    }
    ResetEvent(pending.hEvent);
    if (!WaitCommEvent(port, &mask, &pending)) {
        failure = GetLastError();
        if (failure != ERROR_IO_PENDING)
            return is_set(stop_event) ? Waited::stop : Waited::failed;
        HANDLE waits[2] = {pending.hEvent, stop_event};
        const DWORD which = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        DWORD ignored = 0;
        if (which != WAIT_OBJECT_0) {
            // Stopping: SetCommMask(0) usually ends the wait already; make sure.
            CancelIo(port);
            GetOverlappedResult(port, &pending, &ignored, TRUE);
            return Waited::stop;
        }
        if (!settled_result(port, pending, ignored)) {
            failure = GetLastError();
            return is_set(stop_event) ? Waited::stop : Waited::failed;
        }
    }
    return is_set(stop_event) ? Waited::stop : Waited::events;
}

// Sleeps on the stop event; false when it was set.
bool rest(HANDLE stop_event)
{
    return WaitForSingleObject(stop_event, idle_pause_ms) == WAIT_TIMEOUT;
}

// Like the arrival of a character: bytes that arrive bring a notification,
// bytes left unread bring none, so an idle handler causes no loop.
SystemCode watch(HANDLE port, HANDLE stop_event, std::shared_ptr<HandoverSession> session,
                 SerialPort::Dispatcher dispatch)
{
    OVERLAPPED pending{};
    pending.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (pending.hEvent == nullptr)
        return GetLastError();
    struct CloseEvent {
        HANDLE h;
        ~CloseEvent() { CloseHandle(h); }
    } close_event{pending.hEvent};

    for (;;) {
        DWORD mask = 0;
        DWORD failure = 0;
        const Waited waited = wait_for_events(port, stop_event, pending, mask, failure);
        if (waited == Waited::stop)
            return 0;
        // An aborted wait is tried again while the device still answers.
        if (waited == Waited::failed && failure != ERROR_OPERATION_ABORTED)
            return failure;  // a dead device fails every wait at once
        // Reading the status also clears a reported line error.
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(port, &errors, &status)) {
            const DWORD code = GetLastError();
            if (is_set(stop_event))
                return 0;
            if (is_device_lost(code))
                return code;
            // Counting refused: the notification tries again and reports it.
            const bool go_on = (mask & EV_RXCHAR) != 0 ? post_notification(session, dispatch) : rest(stop_event);
            if (!go_on)
                return 0;
            continue;
        }
        if (!session->brings_news(static_cast<int>(status.cbInQue))) {
            if (!rest(stop_event))
                return 0;
            continue;
        }
        if (!post_notification(session, dispatch))
            return 0;
    }
}

}  // namespace

void Win32Port::start_watching()
{
    stop_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    io_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (stop_event == nullptr || io_event == nullptr)
        throw_error(SerialErrorKind::event_mask, GetLastError());

    watcher.start(*this, dispatcher, std::bind_front(watch, handle, stop_event));
}

void Win32Port::open(const std::string& device_name, const LineParameters& line)
{
    handle = open_device(device_name);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            throw device_not_found(device_name, code);
        // The handle never was open: access denied here means busy, not lost.
        throw cannot_open_device(device_name, code, false);
    }
    try {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(handle, &dcb))
            throw_error(SerialErrorKind::line_settings, GetLastError());
        configure_dcb(dcb, line);
        if (!SetCommState(handle, &dcb))
            throw_error(SerialErrorKind::line_settings, GetLastError());

        if (!SetupComm(handle, queue_bytes, queue_bytes))
            throw_error(SerialErrorKind::queue_sizes, GetLastError());

        // Reads return at once with what is there; writes have no device time-out.
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        if (!SetCommTimeouts(handle, &timeouts))
            throw_error(SerialErrorKind::timeouts, GetLastError());

        if (!SetCommMask(handle, watched_events))
            throw_error(SerialErrorKind::event_mask, GetLastError());

        start_watching();
    } catch (...) {
        release_device();
        throw;
    }
}

void Win32Port::release_device() noexcept
{
    close_if_open(handle);
    handle = INVALID_HANDLE_VALUE;
    close_if_open(stop_event);
    close_if_open(io_event);
}

void Win32Port::close() noexcept
{
    if (!is_open())
        return;
    watcher.stop();
    if (stop_event != nullptr)
        SetEvent(stop_event);
    SetCommMask(handle, 0);  // ends a pending WaitCommEvent
    watcher.join();
    release_device();
}

// Waits for a read or write to complete, at most the limit; one that is still
// pending then is cancelled and counts as nothing done. The overlapped block
// is not in use any more when this returns.
DWORD Win32Port::finish(OVERLAPPED& pending, SerialErrorKind kind)
{
    DWORD done = 0;
    if (WaitForSingleObject(pending.hEvent, operation_limit_ms) != WAIT_OBJECT_0) {
        CancelIoEx(handle, &pending);
        if (!GetOverlappedResult(handle, &pending, &done, TRUE))
            return 0;
        return done;  // completed after all, just before the cancel
    }
    if (!settled_result(handle, pending, done)) {
        const DWORD code = GetLastError();
        if (code == ERROR_OPERATION_ABORTED)
            return 0;  // abandoned by a purge, or never settled: not complete
        throw_error(kind, code);
    }
    return done;
}

int Win32Port::read(std::uint8_t* buffer, int n)
{
    if (!is_open() || n <= 0)
        return 0;
    ++consumed;
    if (const SystemCode injected = take_fault(FaultPoint::read))
        throw_error(SerialErrorKind::read, injected);
    OVERLAPPED pending{};
    pending.hEvent = io_event;
    ResetEvent(io_event);
    if (!ReadFile(handle, buffer, static_cast<DWORD>(n), nullptr, &pending)) {
        const DWORD code = GetLastError();
        if (code != ERROR_IO_PENDING)
            throw_error(SerialErrorKind::read, code);
    }
    return static_cast<int>(finish(pending, SerialErrorKind::read));
}

bool Win32Port::write_byte(std::uint8_t byte)
{
    if (!is_open())
        return false;
    OVERLAPPED pending{};
    pending.hEvent = io_event;
    ResetEvent(io_event);
    if (!WriteFile(handle, &byte, 1, nullptr, &pending)) {
        const DWORD code = GetLastError();
        if (code != ERROR_IO_PENDING)
            throw_error(SerialErrorKind::write, code);
    }
    return finish(pending, SerialErrorKind::write) == 1;
}

void Win32Port::purge()
{
    if (!is_open())
        return;
    ++consumed;
    if (!PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR))
        throw_error(SerialErrorKind::purge, GetLastError());
}

int Win32Port::input_count()
{
    if (!is_open())
        return 0;
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(handle, &errors, &status))
        throw_error(SerialErrorKind::statistics, GetLastError());
    return static_cast<int>(status.cbInQue);
}

std::unique_ptr<SerialPort::Impl> make_system_port(SerialPort::Dispatcher dispatcher)
{
    return std::make_unique<Win32Port>(std::move(dispatcher));
}

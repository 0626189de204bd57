// The serial port on Windows: a COM device opened with no sharing in
// overlapped mode, a watcher thread on WaitCommEvent that hands one
// notification at a time to the UI thread, and direct writes from the
// caller's thread.

#include "platform/serial_port.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/serial_dcb.h"
#include "platform/system_error.h"

namespace {

// The longest wait for a read or a direct write to complete.
constexpr DWORD operation_limit_ms = 1000;
constexpr DWORD queue_bytes = 2048;
// Received bytes and line errors; the other two are watched but lead nowhere.
constexpr DWORD watched_events = EV_RXCHAR | EV_ERR | EV_PERR | EV_EVENT1;
// How long the watcher rests when a wait brought nothing new: some drivers
// (Wine's among them) report waiting bytes at once, or end every wait early.
constexpr DWORD idle_pause_ms = 10;

// What an unplugged USB adapter gives on a handle that was open: the driver
// refuses every call. Wine says "not ready" for a tty that hung up.
bool is_device_lost(DWORD code)
{
    switch (code) {
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_GEN_FAILURE:
    case ERROR_NOT_READY:
        return true;
    default:
        return false;
    }
}

std::string code_text(DWORD code)
{
    std::string text = "(";
    text += std::to_string(code);
    text += "), ";
    text += system_error_text(static_cast<int>(code));
    return text;
}

[[noreturn]] void throw_error(const std::string& what, DWORD code)
{
    throw SerialError(what + " " + code_text(code), static_cast<int>(code), is_device_lost(code));
}

HANDLE open_device(const std::string& port_name)
{
    return CreateFileA(device_path(port_name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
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

int bits_per_second(Baud rate)
{
    switch (rate) {
    case Baud::br300: return 300;
    case Baud::br600: return 600;
    case Baud::br1200: return 1200;
    case Baud::br2400: return 2400;
    case Baud::br4800: return 4800;
    case Baud::br9600: return 9600;
    case Baud::br19200: return 19200;
    case Baud::br38400: return 38400;
    case Baud::br115200: return 115200;
    }
    return 4800;
}

bool probe_exclusive_open(const std::string& port_name)
{
    HANDLE h = open_device(port_name);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
}

namespace {

// What one open of the port shares with its watcher and with the
// notifications it posted. A notification may run after the port was closed
// or even destroyed; it then finds owner null and only releases the watcher.
struct Session {
    std::mutex mutex;
    std::condition_variable changed;
    SerialPort::Impl* owner = nullptr;  // null once this open has been closed
    bool stopping = false;
    bool notification_ran = false;
    int left_unread = 0;  // what the last notification left in the input queue

    SerialPort::Impl* current_owner()
    {
        std::lock_guard lock(mutex);
        return owner;
    }

    void release_watcher(int unread)
    {
        {
            std::lock_guard lock(mutex);
            notification_ran = true;
            left_unread = unread;
        }
        changed.notify_all();
    }
};

}  // namespace

struct SerialPort::Impl {
    explicit Impl(Dispatcher d) : dispatcher(std::move(d)) {}

    Dispatcher dispatcher;
    Events events;
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE stop_event = nullptr;  // set by close: the watcher ends
    HANDLE io_event = nullptr;    // completion of reads and writes, UI thread only
    std::shared_ptr<Session> session;
    std::thread watcher;
    std::uint64_t consumed = 0;  // reads and purges so far, UI thread only

    bool is_open() const { return handle != INVALID_HANDLE_VALUE; }
    void open(const std::string& device_name, const LineParameters& line);
    void close() noexcept;
    void release_device() noexcept;
    void start_watching();
    DWORD finish(OVERLAPPED& pending, const char* what);

    int read(std::uint8_t* buffer, int n);
    bool write_byte(std::uint8_t byte);
    void purge();
    int input_count();
};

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

// Runs on the UI thread. failure != 0: watching the port failed with it.
void deliver(const std::shared_ptr<Session>& session, DWORD failure)
{
    struct Release {
        Session& s;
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
        // A lost device fails the count too; the failure report says it all.
        if (failure == 0)
            report(events, std::current_exception());
    } catch (...) {
        report(events, std::current_exception());
    }
    if (failure != 0 && session->current_owner()) {
        report(events, std::make_exception_ptr(SerialError("Read error " + code_text(failure),
                                                           static_cast<int>(failure),
                                                           is_device_lost(failure))));
    }
}

// Hands one notification to the UI thread. With wait set, blocks until it has
// run or the port is being closed; false when the watcher has to stop.
bool post(const std::shared_ptr<Session>& session, const SerialPort::Dispatcher& dispatch,
          DWORD failure, bool wait)
{
    {
        std::lock_guard lock(session->mutex);
        if (session->stopping)
            return false;
        session->notification_ran = false;
    }
    try {
        dispatch([session, failure] { deliver(session, failure); });
    } catch (...) {
        return false;  // the UI side is gone
    }
    if (!wait)
        return false;
    std::unique_lock lock(session->mutex);
    session->changed.wait(lock, [&] { return session->notification_ran || session->stopping; });
    return !session->stopping;
}

enum class Waited { events, stop, failed };

// One WaitCommEvent, ended early by the stop event. The overlapped block is
// not in use any more when this returns.
Waited wait_for_events(HANDLE port, HANDLE stop_event, OVERLAPPED& pending, DWORD& mask, DWORD& failure)
{
    mask = 0;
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
        if (!GetOverlappedResult(port, &pending, &ignored, FALSE)) {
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
void watch(std::shared_ptr<Session> session, SerialPort::Dispatcher dispatch, HANDLE port,
           HANDLE stop_event)
{
    OVERLAPPED pending{};
    pending.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (pending.hEvent == nullptr) {
        post(session, dispatch, GetLastError(), false);
        return;
    }
    struct CloseEvent {
        HANDLE h;
        ~CloseEvent() { CloseHandle(h); }
    } close_event{pending.hEvent};

    for (;;) {
        DWORD mask = 0;
        DWORD failure = 0;
        const Waited waited = wait_for_events(port, stop_event, pending, mask, failure);
        if (waited == Waited::stop)
            return;
        // An aborted wait is tried again while the device still answers.
        if (waited == Waited::failed && failure != ERROR_OPERATION_ABORTED) {
            // A dead device fails every wait at once: report once and stop.
            post(session, dispatch, failure, false);
            return;
        }
        // Reading the status also clears a reported line error.
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(port, &errors, &status)) {
            const DWORD code = GetLastError();
            if (is_set(stop_event))
                return;
            if (is_device_lost(code)) {
                post(session, dispatch, code, false);
                return;
            }
            // Counting refused: the notification tries again and reports it.
            if ((mask & EV_RXCHAR) != 0 ? !post(session, dispatch, 0, true) : !rest(stop_event))
                return;
            continue;
        }
        int left_unread = 0;
        {
            std::lock_guard lock(session->mutex);
            left_unread = session->left_unread;
            // Fewer now: read or purged since; count new bytes from here.
            session->left_unread = std::min(left_unread, static_cast<int>(status.cbInQue));
        }
        if (static_cast<int>(status.cbInQue) <= left_unread) {
            if (!rest(stop_event))
                return;
            continue;
        }
        if (!post(session, dispatch, 0, true))
            return;
    }
}

}  // namespace

void SerialPort::Impl::start_watching()
{
    stop_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    io_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (stop_event == nullptr || io_event == nullptr)
        throw_error(" Error setting EventMask", GetLastError());

    session = std::make_shared<Session>();
    session->owner = this;
    try {
        watcher = std::thread(watch, session, dispatcher, handle, stop_event);
    } catch (const std::system_error& e) {
        session.reset();
        throw_error(" Error setting EventMask", static_cast<DWORD>(e.code().value()));
    }
}

void SerialPort::Impl::open(const std::string& device_name, const LineParameters& line)
{
    handle = open_device(device_name);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            throw SerialError("Specified device not found (" + device_name + ").", static_cast<int>(code));
        // The handle never was open: access denied here means busy, not lost.
        throw SerialError("Can't open specified device " + device_name + " (Error " + std::to_string(code)
                              + ", " + system_error_text(static_cast<int>(code)) + ")",
                          static_cast<int>(code));
    }
    try {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(handle, &dcb))
            throw_error("Error writing dcb", GetLastError());
        configure_dcb(dcb, line);
        if (!SetCommState(handle, &dcb))
            throw_error("Error writing dcb", GetLastError());

        if (!SetupComm(handle, queue_bytes, queue_bytes))
            throw_error("Error initializing buffers", GetLastError());

        // Reads return at once with what is there; writes have no device time-out.
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        if (!SetCommTimeouts(handle, &timeouts))
            throw_error("Error setting timeouts", GetLastError());

        if (!SetCommMask(handle, watched_events))
            throw_error(" Error setting EventMask", GetLastError());

        start_watching();
    } catch (...) {
        release_device();
        throw;
    }
}

void SerialPort::Impl::release_device() noexcept
{
    close_if_open(handle);
    handle = INVALID_HANDLE_VALUE;
    close_if_open(stop_event);
    close_if_open(io_event);
}

void SerialPort::Impl::close() noexcept
{
    if (!is_open())
        return;
    if (session) {
        {
            std::lock_guard lock(session->mutex);
            session->stopping = true;
            session->owner = nullptr;
        }
        session->changed.notify_all();
    }
    if (stop_event != nullptr)
        SetEvent(stop_event);
    SetCommMask(handle, 0);  // ends a pending WaitCommEvent
    // The watcher never waits on the UI thread without watching the stop flag,
    // so this returns promptly even with a notification still queued.
    if (watcher.joinable()) {
        try {
            watcher.join();
        } catch (...) {
            watcher.detach();
        }
    }
    session.reset();
    release_device();
}

// Waits for a read or write to complete, at most the limit; one that is still
// pending then is cancelled and counts as nothing done. The overlapped block
// is not in use any more when this returns.
DWORD SerialPort::Impl::finish(OVERLAPPED& pending, const char* what)
{
    DWORD done = 0;
    if (WaitForSingleObject(pending.hEvent, operation_limit_ms) != WAIT_OBJECT_0) {
        CancelIoEx(handle, &pending);
        if (!GetOverlappedResult(handle, &pending, &done, TRUE))
            return 0;
        return done;  // completed after all, just before the cancel
    }
    if (!GetOverlappedResult(handle, &pending, &done, FALSE)) {
        const DWORD code = GetLastError();
        if (code == ERROR_OPERATION_ABORTED)
            return 0;  // abandoned by a purge: not complete
        throw_error(what, code);
    }
    return done;
}

int SerialPort::Impl::read(std::uint8_t* buffer, int n)
{
    if (!is_open() || n <= 0)
        return 0;
    ++consumed;
    OVERLAPPED pending{};
    pending.hEvent = io_event;
    ResetEvent(io_event);
    if (!ReadFile(handle, buffer, static_cast<DWORD>(n), nullptr, &pending)) {
        const DWORD code = GetLastError();
        if (code != ERROR_IO_PENDING)
            throw_error("Read error", code);
    }
    return static_cast<int>(finish(pending, "Read error"));
}

bool SerialPort::Impl::write_byte(std::uint8_t byte)
{
    if (!is_open())
        return false;
    OVERLAPPED pending{};
    pending.hEvent = io_event;
    ResetEvent(io_event);
    if (!WriteFile(handle, &byte, 1, nullptr, &pending)) {
        const DWORD code = GetLastError();
        if (code != ERROR_IO_PENDING)
            throw_error("Write error", code);
    }
    return finish(pending, "Write error") == 1;
}

void SerialPort::Impl::purge()
{
    if (!is_open())
        return;
    ++consumed;
    if (!PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR))
        throw_error("Error clearing buffers", GetLastError());
}

int SerialPort::Impl::input_count()
{
    if (!is_open())
        return 0;
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(handle, &errors, &status))
        throw_error("Error retrieving statistics", GetLastError());
    return static_cast<int>(status.cbInQue);
}

SerialPort::SerialPort(Dispatcher dispatcher) : impl_(std::make_unique<Impl>(std::move(dispatcher))) {}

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

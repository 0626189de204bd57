// The serial port on Linux: a tty opened exclusively, a watcher thread that
// hands one notification at a time to the UI thread, and direct writes from
// the caller's thread.

#include "platform/serial_port.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/serial_termios.h"
#include "platform/system_error.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto operation_limit = std::chrono::milliseconds(1000);

// The system says the device itself is gone, not just that one call failed.
bool is_device_lost(int code)
{
    return code == EIO || code == ENXIO || code == ENODEV;
}

std::string code_text(int code)
{
    // Built in steps: g++ 12 at -O2 warns falsely (-Wrestrict) on one chain.
    std::string text = "(";
    text += std::to_string(code);
    text += "), ";
    text += system_error_text(code);
    return text;
}

[[noreturn]] void throw_error(const std::string& what, int code)
{
    throw SerialError(what + " " + code_text(code), code, is_device_lost(code));
}

// Open with no sharing. TIOCEXCL keeps other users out but not root, so the
// flock is what makes a second copy of the program (even as root) fail.
// Returns -1 with errno set on failure.
int open_exclusive(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) < 0 || ::ioctl(fd, TIOCEXCL) < 0) {
        const int code = errno;
        ::close(fd);
        errno = code;
        return -1;
    }
    return fd;
}

// Clears the exclusive mode so that a later open by a normal user works;
// closing drops the flock.
void release_exclusive(int fd)
{
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
}

void close_if_open(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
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
    const int fd = open_exclusive(device_path(port_name));
    if (fd < 0)
        return false;
    release_exclusive(fd);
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

    SerialPort::Impl* current_owner()
    {
        std::lock_guard lock(mutex);
        return owner;
    }

    void release_watcher()
    {
        {
            std::lock_guard lock(mutex);
            notification_ran = true;
        }
        changed.notify_all();
    }
};

}  // namespace

struct SerialPort::Impl {
    explicit Impl(Dispatcher d) : dispatcher(std::move(d)) {}

    Dispatcher dispatcher;
    Events events;
    int fd = -1;
    int epoll_fd = -1;
    int wake_fd = -1;
    LineParameters line;  // as applied at the last open
    std::shared_ptr<Session> session;
    std::thread watcher;

    void open(const std::string& device_name);
    void close() noexcept;
    void release_device() noexcept;
    void start_watching();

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

// Runs on the UI thread. hangup_code != 0: the device reported a hang-up.
void deliver(const std::shared_ptr<Session>& session, int hangup_code)
{
    struct Release {
        Session& s;
        ~Release() { s.release_watcher(); }
    } release{*session};

    SerialPort::Impl* port = session->current_owner();
    if (!port)
        return;
    // A copy: the handler may replace the events or close the port.
    const SerialPort::Events events = port->events;
    try {
        const int count = port->input_count();
        if (count >= 1 && events.rx_char)
            events.rx_char(count);
    } catch (const SerialError&) {
        // After a hang-up counting fails too; the hang-up report says it all.
        if (hangup_code == 0)
            report(events, std::current_exception());
    } catch (...) {
        report(events, std::current_exception());
    }
    if (hangup_code != 0 && session->current_owner()) {
        report(events, std::make_exception_ptr(SerialError(
            "Read error " + code_text(hangup_code), hangup_code, is_device_lost(hangup_code))));
    }
}

// Hands one notification to the UI thread. With wait set, blocks until it has
// run or the port is being closed; false when the watcher has to stop.
bool post(const std::shared_ptr<Session>& session, const SerialPort::Dispatcher& dispatch,
          int hangup_code, bool wait)
{
    {
        std::lock_guard lock(session->mutex);
        if (session->stopping)
            return false;
        session->notification_ran = false;
    }
    try {
        dispatch([session, hangup_code] { deliver(session, hangup_code); });
    } catch (...) {
        return false;  // the UI side is gone
    }
    if (!wait)
        return false;
    std::unique_lock lock(session->mutex);
    session->changed.wait(lock, [&] { return session->notification_ran || session->stopping; });
    return !session->stopping;
}

// Edge-triggered, like the arrival of a character: bytes that arrive bring a
// notification, bytes left unread bring none, so an idle handler causes no loop.
void watch(std::shared_ptr<Session> session, SerialPort::Dispatcher dispatch, int epoll_fd,
           int device_fd, int wake_fd)
{
    for (;;) {
        epoll_event ready[2];
        const int n = ::epoll_wait(epoll_fd, ready, 2, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            post(session, dispatch, errno, false);
            return;
        }
        bool received = false;
        bool hung_up = false;
        for (int i = 0; i < n; ++i) {
            if (ready[i].data.fd == wake_fd)
                return;
            if (ready[i].events & (EPOLLHUP | EPOLLERR))
                hung_up = true;
            if (ready[i].events & EPOLLIN)
                received = true;
        }
        if (hung_up) {
            // A dead device stays "ready" forever: report once and stop.
            post(session, dispatch, EIO, false);
            return;
        }
        if (!received)
            continue;
        int waiting = 0;
        if (::ioctl(device_fd, FIONREAD, &waiting) == 0 && waiting == 0)
            continue;  // already read or purged
        if (!post(session, dispatch, 0, true))
            return;
    }
}

}  // namespace

void SerialPort::Impl::start_watching()
{
    epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd < 0)
        throw_error(" Error setting EventMask", errno);
    wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0)
        throw_error(" Error setting EventMask", errno);
    epoll_event device_event{};
    device_event.events = EPOLLIN | EPOLLET;
    device_event.data.fd = fd;
    epoll_event wake_event{};
    wake_event.events = EPOLLIN;
    wake_event.data.fd = wake_fd;
    if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &device_event) < 0
        || ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, wake_fd, &wake_event) < 0)
        throw_error(" Error setting EventMask", errno);

    session = std::make_shared<Session>();
    session->owner = this;
    try {
        watcher = std::thread(watch, session, dispatcher, epoll_fd, fd, wake_fd);
    } catch (const std::system_error& e) {
        session.reset();
        throw_error(" Error setting EventMask", e.code().value());
    }
}

void SerialPort::Impl::open(const std::string& device_name)
{
    fd = open_exclusive(device_path(device_name));
    if (fd < 0) {
        const int code = errno;
        if (code == ENOENT || code == ENODEV || code == ENXIO)
            throw SerialError("Specified device not found (" + device_name + ").", code, false);
        throw SerialError("Can't open specified device " + device_name + " (Error "
                              + std::to_string(code) + ", " + system_error_text(code) + ")",
                          code, is_device_lost(code));
    }
    try {
        termios t{};
        if (::tcgetattr(fd, &t) < 0)
            throw_error("Error writing dcb", errno);
        configure_termios(t, line);
        if (::tcsetattr(fd, TCSANOW, &t) < 0)
            throw_error("Error writing dcb", errno);
        // DTR and RTS held off; a device without modem lines has nothing to clear.
        const int lines = TIOCM_DTR | TIOCM_RTS;
        if (::ioctl(fd, TIOCMBIC, &lines) < 0 && errno != ENOTTY && errno != EINVAL)
            throw_error("Error writing dcb", errno);

        // Reads return at once with what is there (VMIN and VTIME are 0 too).
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
            throw_error("Error setting timeouts", errno);

        start_watching();
    } catch (...) {
        release_device();
        throw;
    }
}

void SerialPort::Impl::release_device() noexcept
{
    if (fd >= 0)
        release_exclusive(fd);
    fd = -1;
    close_if_open(epoll_fd);
    close_if_open(wake_fd);
}

void SerialPort::Impl::close() noexcept
{
    if (fd < 0)
        return;
    if (session) {
        {
            std::lock_guard lock(session->mutex);
            session->stopping = true;
            session->owner = nullptr;
        }
        session->changed.notify_all();
    }
    if (wake_fd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake_fd, &one, sizeof one);
    }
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

int SerialPort::Impl::read(std::uint8_t* buffer, int n)
{
    if (fd < 0 || n <= 0)
        return 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto got = ::read(fd, buffer, static_cast<std::size_t>(n));
        if (got >= 0)
            return static_cast<int>(got);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        throw_error("Read error", errno);
    }
    return 0;
}

bool SerialPort::Impl::write_byte(std::uint8_t byte)
{
    if (fd < 0)
        return false;
    const auto deadline = Clock::now() + operation_limit;
    for (;;) {
        const auto written = ::write(fd, &byte, 1);
        if (written == 1)
            break;
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            throw_error("Write error", errno);
        // Output queue full: wait for room, within the limit.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd room{fd, POLLOUT, 0};
        ::poll(&room, 1, static_cast<int>(left.count()));
    }

    // Done once the byte has left the output queue. Check about twice per
    // character time, not faster than every 100 us.
    const auto step = std::max<std::chrono::microseconds>(character_time(line) / 2,
                                                          std::chrono::microseconds(100));
    for (;;) {
        int queued = 0;
        if (::ioctl(fd, TIOCOUTQ, &queued) < 0 || queued <= 0)
            return true;
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(step, deadline - now));
    }
}

void SerialPort::Impl::purge()
{
    if (fd < 0)
        return;
    if (::tcflush(fd, TCIOFLUSH) < 0)
        throw_error("Error clearing buffers", errno);
}

int SerialPort::Impl::input_count()
{
    if (fd < 0)
        return 0;
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) < 0)
        throw_error("Error retrieving statistics", errno);
    return waiting;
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
    impl_->line = params;
    impl_->open(expand_port_number(params.DeviceName, PortNum));
}

void SerialPort::close() noexcept
{
    impl_->close();
}

bool SerialPort::connected() const
{
    return impl_->fd >= 0;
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

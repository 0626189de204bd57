// SPDX-License-Identifier: GPL-3.0-or-later
// The serial port on Linux: a tty, and nothing but a tty, opened
// exclusively, a watcher thread that hands one notification at a time to the
// UI thread, and direct writes from the caller's thread.

#include "serial/serial_port.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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

#include "platform/unique_fd.h"
#include "serial/serial_backend.h"
#include "serial/serial_common.h"
#include "serial/serial_faults.h"
#include "serial/serial_handover.h"
#include "serial/serial_termios.h"
#include "serial/tty_device.h"
#include "serial/uucp_lock.h"

// What a tty whose device has gone (an unplugged USB adapter) answers.
bool is_device_lost(SystemCode code)
{
    return code == EIO || code == ENXIO || code == ENODEV;
}

namespace {

using Clock = std::chrono::steady_clock;

bool marked_exclusive(int fd)
{
    int exclusive = 0;
    return ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

// Opens the terminal find_terminal found, with no sharing. TIOCEXCL keeps
// other users out but not root, so the flock is what makes a second copy of
// the program (even as root) fail, and a port that another program marked
// exclusive counts as busy even where the open got past the mark: that mark
// is not ours to take over, or to clear. Returns -1 with errno set on failure.
int open_exclusive(int found)
{
    const int fd = open_found_terminal(found, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    int code = 0;
    if (marked_exclusive(fd) || someones_controlling_terminal(fd))
        code = EBUSY;
    else if (::flock(fd, LOCK_EX | LOCK_NB) < 0 || ::ioctl(fd, TIOCEXCL) < 0)
        code = errno;
    if (code != 0) {
        ::close(fd);
        errno = code;
        return -1;
    }
    return fd;
}

// Clears the exclusive mode that open_exclusive set, so that a later open by
// a normal user works; closing drops the flock.
void release_exclusive(int fd)
{
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
}

SerialError open_failure(const std::string& device_name, int code)
{
    if (code == ENOENT || code == ENODEV || code == ENXIO)
        return device_not_found(device_name, code);
    return cannot_open_device(device_name, code, is_device_lost(code));
}

void close_if_open(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}  // namespace

bool probe_exclusive_open(const std::string& port_name)
{
    const std::string path = device_path(port_name);
    // Nothing but a terminal is ever opened, and a terminal that another
    // program holds by its lock file is not opened either: opening a serial
    // port can already change its modem lines under that program.
    UniqueFd found = find_terminal(path);
    if (!found)
        return false;
    int fd = -1;
    if (!uucp_locked(found.get()))
        fd = open_exclusive(found.get());
    found.reset();
    if (fd < 0)
        return false;
    release_exclusive(fd);
    return true;
}

namespace {

struct LinuxPort final : SerialPort::Impl {
    explicit LinuxPort(SerialPort::Dispatcher d) : dispatcher(std::move(d)) {}

    SerialPort::Dispatcher dispatcher;
    int fd = -1;
    int epoll_fd = -1;
    int wake_fd = -1;
    LineParameters line;  // as applied at the last open
    Watcher watcher;
    UucpLock lock;  // for programs that look for lock files, not flocks

    void open(const std::string& device_name, const LineParameters& line_to_apply) override;
    void close() noexcept override;
    bool is_open() const override { return fd >= 0; }
    bool lock_file_missing() const override { return fd >= 0 && !lock.held(); }
    void release_device() noexcept;
    void start_watching();

    int read(std::uint8_t* buffer, int n) override;
    bool write_byte(std::uint8_t byte) override;
    void purge() override;
    int input_count() override;
};

// Edge-triggered, like the arrival of a character: bytes that arrive bring a
// notification, bytes left unread bring none, so an idle handler causes no loop.
SystemCode watch(int epoll_fd, int device_fd, int wake_fd, std::shared_ptr<HandoverSession> session,
                 SerialPort::Dispatcher dispatch)
{
    for (;;) {
        epoll_event ready[2];
        int n = -1;
        if (const SystemCode injected = take_fault(FaultPoint::watch_wait))
            errno = static_cast<int>(injected);
        else
            n = ::epoll_wait(epoll_fd, ready, 2, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bool received = false;
        bool hung_up = false;
        for (int i = 0; i < n; ++i) {
            if (ready[i].data.fd == wake_fd)
                return 0;
            if (ready[i].events & (EPOLLHUP | EPOLLERR))
                hung_up = true;
            if (ready[i].events & EPOLLIN)
                received = true;
        }
        if (hung_up)
            return EIO;  // a dead device stays "ready" forever
        if (!received)
            continue;
        int waiting = 0;
        if (::ioctl(device_fd, FIONREAD, &waiting) == 0 && waiting == 0)
            continue;  // already read or purged
        if (!post_notification(session, dispatch))
            return 0;
    }
}

}  // namespace

void LinuxPort::start_watching()
{
    epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd < 0)
        throw_error(SerialErrorKind::event_mask, errno);
    wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0)
        throw_error(SerialErrorKind::event_mask, errno);
    epoll_event device_event{};
    device_event.events = EPOLLIN | EPOLLET;
    device_event.data.fd = fd;
    epoll_event wake_event{};
    wake_event.events = EPOLLIN;
    wake_event.data.fd = wake_fd;
    if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &device_event) < 0 ||
        ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, wake_fd, &wake_event) < 0)
        throw_error(SerialErrorKind::event_mask, errno);

    watcher.start(*this, dispatcher, std::bind_front(watch, epoll_fd, fd, wake_fd));
}

void LinuxPort::open(const std::string& device_name, const LineParameters& line_to_apply)
{
    line = line_to_apply;
    const std::string path = device_path(device_name);
    UniqueFd found = find_terminal(path);
    if (!found)
        throw open_failure(device_name, errno);
    // The lock names the device found, the one open_exclusive opens below.
    if (!lock.acquire(found.get()))
        throw cannot_open_device(device_name, EBUSY, false);
    fd = open_exclusive(found.get());
    const int code = errno;
    found.reset();
    if (fd < 0) {
        lock.release();
        throw open_failure(device_name, code);
    }
    try {
        termios t{};
        if (::tcgetattr(fd, &t) < 0)
            throw_error(SerialErrorKind::line_settings, errno);
        configure_termios(t, line);
        if (::tcsetattr(fd, TCSANOW, &t) < 0)
            throw_error(SerialErrorKind::line_settings, errno);
        // DTR and RTS held off; a device without modem lines has nothing to clear.
        const int lines = TIOCM_DTR | TIOCM_RTS;
        if (::ioctl(fd, TIOCMBIC, &lines) < 0 && errno != ENOTTY && errno != EINVAL)
            throw_error(SerialErrorKind::line_settings, errno);

        // Reads return at once with what is there (VMIN and VTIME are 0 too).
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
            throw_error(SerialErrorKind::timeouts, errno);

        start_watching();
    } catch (...) {
        release_device();
        throw;
    }
}

void LinuxPort::release_device() noexcept
{
    if (fd >= 0)
        release_exclusive(fd);
    fd = -1;
    lock.release();
    close_if_open(epoll_fd);
    close_if_open(wake_fd);
}

void LinuxPort::close() noexcept
{
    if (fd < 0)
        return;
    watcher.stop();
    if (wake_fd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake_fd, &one, sizeof one);
    }
    watcher.join();
    release_device();
}

int LinuxPort::read(std::uint8_t* buffer, int n)
{
    if (fd < 0 || n <= 0)
        return 0;
    ++consumed;
    if (const SystemCode injected = take_fault(FaultPoint::read))
        throw_error(SerialErrorKind::read, injected);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto got = ::read(fd, buffer, static_cast<std::size_t>(n));
        if (got >= 0)
            return static_cast<int>(got);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        throw_error(SerialErrorKind::read, errno);
    }
    return 0;
}

bool LinuxPort::write_byte(std::uint8_t byte)
{
    if (fd < 0)
        return false;
    const auto deadline = Clock::now() + kOperationLimit;
    for (;;) {
        const auto written = ::write(fd, &byte, 1);
        if (written == 1)
            break;
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            throw_error(SerialErrorKind::write, errno);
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

void LinuxPort::purge()
{
    if (fd < 0)
        return;
    ++consumed;
    if (::tcflush(fd, TCIOFLUSH) < 0)
        throw_error(SerialErrorKind::purge, errno);
}

int LinuxPort::input_count()
{
    if (fd < 0)
        return 0;
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) < 0)
        throw_error(SerialErrorKind::statistics, errno);
    return waiting;
}

std::unique_ptr<SerialPort::Impl> make_system_port(SerialPort::Dispatcher dispatcher)
{
    return std::make_unique<LinuxPort>(std::move(dispatcher));
}

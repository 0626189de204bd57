// SPDX-License-Identifier: GPL-3.0-or-later
// vm-guest-driver: the program's serial port and link steps, without the
// window, inside the test machine on the kernel's own UART and USB-serial
// drivers. One run is one case. It plays the window's UI thread: one loop
// that runs the port's notifications, the poll timer and the host's lines
// from stdin, one at a time. What it sees goes to stdout as "@@ <key> ..."
// lines; the host checks them (tests/vm/run_vm_cases.py).
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <exception>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "link/scale_link.h"
#include "scale/commands.h"
#include "serial/serial_port.h"
#include "serial/serial_termios.h"
#include "platform/unique_fd.h"
#include "serial/uucp_lock.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const Clock::time_point started = Clock::now();

long long ms_since(Clock::time_point t)
{
    return std::chrono::duration_cast<milliseconds>(Clock::now() - t).count();
}

template <typename... Args>
void say(const char* format, Args... args)
{
    std::printf("@@ ");
    std::printf(format, args...);
    std::printf("\n");
    std::fflush(stdout);
}

void say(const char* text)
{
    std::printf("@@ %s\n", text);
    std::fflush(stdout);
}

// The window as the link sees it: each call is printed as it happens.
class GuestView final : public WindowView {
public:
    std::array<std::string, 5> texts{"", "9600", "None", "8", "1"};
    std::string weight;
    int weights_set = 0;
    int error_boxes = 0;
    int message_boxes = 0;
    bool closed_status = false;
    std::vector<std::string> errors;

    std::string line_text(LineBox box) const override { return texts[static_cast<std::size_t>(box)]; }
    void set_status_text(const std::string& text) override
    {
        closed_status = text.ends_with(" is CLOSED");
        say("view %lld status %s", ms_since(started), text.c_str());
    }
    void set_lock_text(const std::string& text) override
    {
        say("view %lld lock-text %s", ms_since(started), text.c_str());
    }
    void set_line_controls_enabled(bool enabled) override
    {
        say("view %lld %s", ms_since(started), enabled ? "unlock" : "lock");
    }
    void start_poll_timer() override;
    void stop_poll_timer() override;
    void show_error_box(const std::string& text) override
    {
        ++error_boxes;
        errors.push_back(text);
        say("view %lld error-box %s", ms_since(started), text.c_str());
    }
    void show_message_box(const std::string& text) override
    {
        ++message_boxes;
        say("view %lld message-box %s", ms_since(started), text.c_str());
    }
    std::string weight_text() const override { return weight; }
    void set_weight_text(const std::string& text) override
    {
        weight = text;
        ++weights_set;
        say("weight %s", text.c_str());
    }

    std::function<void(bool)> timer_switch;
};

void GuestView::start_poll_timer()
{
    say("view %lld timer on", ms_since(started));
    timer_switch(true);
}

void GuestView::stop_poll_timer()
{
    say("view %lld timer off", ms_since(started));
    timer_switch(false);
}

// The UI thread: notifications posted from the port's watcher, the poll
// timer, and the host's lines, each run to its end before the next.
class GuestLoop {
public:
    GuestLoop() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~GuestLoop() { ::close(wake_); }
    GuestLoop(const GuestLoop&) = delete;
    GuestLoop& operator=(const GuestLoop&) = delete;

    SerialPort::Dispatcher dispatcher()
    {
        return [this](std::function<void()> f) {
            {
                std::lock_guard lock(mutex_);
                queue_.push_back(std::move(f));
            }
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
        };
    }

    void set_timer(bool on)
    {
        timer_on_ = on;
        next_tick_ = Clock::now() + milliseconds(kPollIntervalMs);
    }

    std::function<void()> on_tick;
    std::function<void(const std::string&)> on_host_line;
    int notifications_run = 0;

    // Runs until done() holds, or for limit; false on the limit.
    bool run_until(const std::function<bool()>& done, milliseconds limit)
    {
        const auto deadline = Clock::now() + limit;
        while (!done()) {
            const auto now = Clock::now();
            if (now >= deadline)
                return false;
            if (run_one_notification())
                continue;
            if (timer_on_ && now >= next_tick_) {
                next_tick_ += milliseconds(kPollIntervalMs);
                if (next_tick_ < now)
                    next_tick_ = now + milliseconds(kPollIntervalMs);
                if (on_tick)
                    on_tick();
                continue;
            }
            auto until = deadline;
            if (timer_on_ && next_tick_ < until)
                until = next_tick_;
            wait(until);
        }
        return true;
    }

    // Runs whatever is posted for the given time.
    void run_for(milliseconds time)
    {
        run_until([] { return false; }, time);
    }

    bool run_one_notification()
    {
        std::function<void()> f;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty())
                return false;
            f = std::move(queue_.front());
            queue_.pop_front();
        }
        ++notifications_run;
        f();
        return true;
    }

private:
    void wait(Clock::time_point until)
    {
        const auto left = std::chrono::ceil<milliseconds>(until - Clock::now()).count();
        std::array<pollfd, 2> fds{pollfd{wake_, POLLIN, 0}, pollfd{STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds.data(), on_host_line ? 2 : 1, static_cast<int>(std::max<long long>(left, 0))) <= 0)
            return;
        if (fds[0].revents & POLLIN) {
            std::uint64_t n = 0;
            [[maybe_unused]] const auto got = ::read(wake_, &n, sizeof n);
        }
        if (on_host_line && (fds[1].revents & (POLLIN | POLLHUP))) {
            std::string line;
            char c = 0;
            while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n')
                if (c != '\r')
                    line += c;
            on_host_line(line);
        }
    }

    int wake_;
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool timer_on_ = false;
    Clock::time_point next_tick_{};
};

// What a guarded handler of the window does: an error goes to the link's report.
template <typename F>
void guarded(ScaleLink& link, F&& f)
{
    try {
        f();
    } catch (...) {
        link.report(std::current_exception());
    }
}

int count_entries(const char* folder)
{
    int n = 0;
    if (DIR* dir = ::opendir(folder)) {
        while (const dirent* entry = ::readdir(dir))
            n += entry->d_name[0] == '.' ? 0 : 1;
        ::closedir(dir);
    }
    return n;
}

// CPU time of this process (user and system) so far.
long long cpu_ms()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000LL +
        (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Waits on /dev's changes (inotify), not on a clock, until the node is there
// (present) or gone; false on the limit.
bool wait_for_node(const std::string& path, bool present, milliseconds limit)
{
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ::inotify_add_watch(watch, "/dev", IN_CREATE | IN_DELETE);
    const auto deadline = Clock::now() + limit;
    bool reached = false;
    while (!(reached = exists(path) == present)) {
        const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd p{watch, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) > 0) {
            std::array<char, 4096> events{};
            [[maybe_unused]] const auto n = ::read(watch, events.data(), events.size());
        }
    }
    ::close(watch);
    return reached;
}

// One copy of the program: port, window view and link, on the guest's UI loop.
struct Station {
    explicit Station(const std::string& port_name) : port(loop.dispatcher()), link(view, port)
    {
        view.texts[0] = port_name;
        view.timer_switch = [this](bool on) { loop.set_timer(on); };
        loop.on_tick = [this] { guarded(link, [this] { link.poll(); }); };
        port.set_events({
            [this](int count) {
                if (before_receive)
                    before_receive(count);
                link.receive(count, ".");
            },
            [this](std::exception_ptr error) { link.report(std::move(error)); },
        });
        link.start_disconnected();
    }

    void toggle()
    {
        guarded(link, [this] { link.toggle(); });
    }

    GuestLoop loop;
    GuestView view;
    SerialPort port;
    ScaleLink link;
    std::function<void(int)> before_receive;
};

constexpr auto kLimit = milliseconds(30000);

// Connect, then readings until n weights were shown; then Disconnect.
int case_readings(const std::string& port_name, int n)
{
    Station s(port_name);
    s.toggle();
    if (!s.link.port_open()) {
        say("result connect-failed");
        return 1;
    }
    const auto t0 = Clock::now();
    const bool got = s.loop.run_until([&] { return s.view.weights_set >= n; }, kLimit);
    say("readings %d in %lld ms", s.view.weights_set, ms_since(t0));
    s.toggle();
    say("result %s errors=%d", got ? "ok" : "timeout", s.view.error_boxes);
    return got ? 0 : 1;
}

// Connect only: the busy port's message box or the open's error, as an
// operator meets them with the port name given.
int case_connect(const std::string& port_name)
{
    Station s(port_name);
    s.toggle();
    say("result connected=%d message-boxes=%d errors=%d", s.link.port_open() ? 1 : 0, s.view.message_boxes,
        s.view.error_boxes);
    if (s.link.port_open())
        s.toggle();
    return 0;
}

// errno of an open of the device as another user of the port's group.
int open_as_other_user(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno;
    const pid_t child = ::fork();
    if (child == 0) {
        const gid_t group = st.st_gid;
        if (::setgroups(1, &group) != 0 || ::setgid(group) != 0 || ::setuid(65534) != 0)
            ::_exit(250);
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ::_exit(fd >= 0 ? 0 : errno);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// errno of a root open followed by a flock, as a second copy of the
// program would try it; 0 when both succeed.
int open_and_flock_as_root(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno;
    const int code = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    ::close(fd);
    return code;
}

std::string lock_file_text(const std::string& path)
{
    const UniqueFd found(::open(path.c_str(), O_PATH | O_CLOEXEC));
    std::ifstream in(found ? uucp_lock_path(found.get()) : std::string());
    std::string text;
    std::getline(in, text);
    // The process id, right-aligned in ten characters.
    const auto first = text.find_first_not_of(' ');
    return in && first != std::string::npos ? text.substr(first) : "none";
}

// A second opener of a port the program holds, and after the program let go.
int case_busy(const std::string& port_name)
{
    const std::string path = device_path(port_name);
    // Group access to the port, as the operators' group has it on a desktop.
    if (::chmod(path.c_str(), 0660) != 0 || ::chown(path.c_str(), 0, 20) != 0) {
        say("result setup-failed errno=%d", errno);
        return 1;
    }
    Station s(port_name);
    s.toggle();
    if (!s.link.port_open()) {
        say("result connect-failed");
        return 1;
    }
    say("held probe=%d other-user-errno=%d root-flock-errno=%d lock=%s pid=%d",
        probe_exclusive_open(port_name) ? 1 : 0, open_as_other_user(path), open_and_flock_as_root(path),
        lock_file_text(path).c_str(), static_cast<int>(::getpid()));
    {
        Station second(port_name);
        second.toggle();
        say("second-copy connected=%d message-boxes=%d", second.link.port_open() ? 1 : 0,
            second.view.message_boxes);
    }
    s.toggle();
    say("released probe=%d other-user-errno=%d root-flock-errno=%d lock=%s",
        probe_exclusive_open(port_name) ? 1 : 0, open_as_other_user(path), open_and_flock_as_root(path),
        lock_file_text(path).c_str());
    return 0;
}

// Each line setting of the table set by Connect; the host compares what the
// emulated chip was told and answers "next".
int case_lines(const std::string& port_name, int argc, char** argv)
{
    Station s(port_name);
    bool next = false;
    s.loop.on_host_line = [&](const std::string& line) { next = line == "next"; };
    for (int i = 0; i + 3 < argc; i += 4) {
        for (int k = 0; k < 4; ++k)
            s.view.texts[static_cast<std::size_t>(k + 1)] = argv[i + k];
        s.toggle();
        if (!s.link.port_open()) {
            say("result connect-failed");
            return 1;
        }
        say("applied %s %s %s %s", argv[i], argv[i + 1], argv[i + 2], argv[i + 3]);
        next = false;
        const bool answered = s.loop.run_until([&] { return next; }, kLimit);
        s.toggle();
        if (!answered) {
            say("result no-answer");
            return 1;
        }
    }
    say("result ok errors=%d", s.view.error_boxes);
    return 0;
}

// The adapter unplugged with the port open. How: "connected" between polls,
// "pause" while the receive handler has its count, "flood" while bytes pour
// in, "write" while the program writes back to back.
int case_unplug(const std::string& port_name, const std::string& how)
{
    const std::string path = device_path(port_name);
    const int fds_before = count_entries("/proc/self/fd");
    const int threads_before = count_entries("/proc/self/task");
    Clock::time_point unplug_told{};
    Clock::time_point gone{};
    int writes_after_unplug = 0;
    int write_failures = 0;
    {
        Station s(port_name);
        if (how == "pause") {
            s.before_receive = [&](int count) {
                if (unplug_told != Clock::time_point{} || s.view.weights_set < 1)
                    return;
                unplug_told = Clock::now();
                say("unplug-now count=%d", count);
                const bool vanished = wait_for_node(path, false, kLimit);
                gone = Clock::now();
                say("node-gone %d after %lld ms", vanished ? 1 : 0, ms_since(unplug_told));
            };
        }
        s.toggle();
        if (!s.link.port_open()) {
            say("result connect-failed");
            return 1;
        }
        // Under way first: bytes pouring in, or a reading shown; the writes
        // need nothing from the scale.
        const bool first = s.loop.run_until(
            [&] {
                return how == "write" ||
                    (how == "flood" ? s.loop.notifications_run >= 5 : s.view.weights_set >= 1);
            },
            kLimit);
        if (!first) {
            say("result no-first-reading");
            return 1;
        }
        if (how == "write") {
            s.loop.set_timer(false);
            unplug_told = Clock::now();
            say("unplug-now");
            // Writes back to back, as a poll tick does them, with the
            // notifications run between two commands.
            while (s.link.port_open() && ms_since(unplug_told) < kLimit.count()) {
                ++writes_after_unplug;
                try {
                    for (const std::uint8_t byte : kPollCommand)
                        if (!s.port.write_byte(byte))
                            ++write_failures;
                } catch (...) {
                    s.link.report(std::current_exception());
                }
                while (s.loop.run_one_notification()) {}
            }
        } else if (how != "pause") {
            unplug_told = Clock::now();
            say("unplug-now");
        }
        const bool closed = s.loop.run_until([&] { return !s.link.port_open(); }, kLimit);
        const auto closed_at = Clock::now();
        if (!closed) {
            say("result still-open errors=%d", s.view.error_boxes);
            return 1;
        }
        if (gone == Clock::time_point{} && wait_for_node(path, false, kLimit))
            gone = Clock::now();
        say("closed after %lld ms", std::chrono::duration_cast<milliseconds>(closed_at - unplug_told).count());
        // What the program does after the loss: nothing, at no cost.
        const long long cpu_before = cpu_ms();
        const auto quiet_from = Clock::now();
        s.loop.run_for(milliseconds(2000));
        say("idle cpu-ms=%lld over %lld ms", cpu_ms() - cpu_before, ms_since(quiet_from));
        say("during writes=%d unfinished=%d", writes_after_unplug, write_failures);
        say("result errors=%d closed-status=%d connected=%d", s.view.error_boxes, s.view.closed_status ? 1 : 0,
            s.port.connected() ? 1 : 0);
        for (const std::string& text : s.view.errors)
            say("error %s", text.c_str());
    }
    say("leaks fds=%d->%d threads=%d->%d", fds_before, count_entries("/proc/self/fd"), threads_before,
        count_entries("/proc/self/task"));
    return 0;
}

// Connected while the host closes the line behind the UART: what the
// program sees for the given time.
int case_stall(const std::string& port_name, int seconds)
{
    Station s(port_name);
    s.toggle();
    if (!s.link.port_open() || !s.loop.run_until([&] { return s.view.weights_set >= 1; }, kLimit)) {
        say("result no-first-reading");
        return 1;
    }
    bool line_closed = false;
    s.loop.on_host_line = [&](const std::string& line) { line_closed = line == "closed"; };
    say("close-line-now");
    if (!s.loop.run_until([&] { return line_closed; }, kLimit)) {
        say("result no-answer");
        return 1;
    }
    const int weights = s.view.weights_set;
    const int notifications = s.loop.notifications_run;
    const auto t0 = Clock::now();
    s.loop.run_for(milliseconds(seconds * 1000));
    say("after-close for %lld ms: readings=%d notifications=%d errors=%d connected=%d", ms_since(t0),
        s.view.weights_set - weights, s.loop.notifications_run - notifications, s.view.error_boxes,
        s.link.port_open() ? 1 : 0);
    if (s.link.port_open())
        s.toggle();
    return 0;
}

int usage()
{
    std::fprintf(
        stderr,
        "usage: vm-guest-driver readings PORT N | connect PORT | busy PORT | lines PORT (SPEED PARITY DATA "
        "STOP)... | unplug PORT connected|pause|flood|write | stall PORT SECONDS | wait-node PATH "
        "present|gone\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    const std::string what = argv[1];
    const std::string port = argv[2];
    if (what == "readings" && argc == 4)
        return case_readings(port, std::atoi(argv[3]));
    if (what == "connect")
        return case_connect(port);
    if (what == "busy")
        return case_busy(port);
    if (what == "lines")
        return case_lines(port, argc - 3, argv + 3);
    if (what == "unplug" && argc == 4)
        return case_unplug(port, argv[3]);
    if (what == "stall" && argc == 4)
        return case_stall(port, std::atoi(argv[3]));
    if (what == "wait-node" && argc == 4) {
        const bool present = std::string(argv[3]) == "present";
        const bool reached = wait_for_node(port, present, kLimit);
        say("node %s %s", port.c_str(), reached == present ? "present" : "gone");
        return reached ? 0 : 1;
    }
    return usage();
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "scale_sim/simulator.h"

#include "scale/commands.h"
#include "scale/reply_frame.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <span>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

// bytes is a view of the protocol constants and owns nothing.
struct KnownCommand {
    ScaleCommand command;
    std::span<const std::uint8_t> bytes;
};
// The program's own command bytes, so the scale it is tested against never
// disagrees with it about the protocol.
constexpr std::array<KnownCommand, 3> kKnownCommands{{
    {ScaleCommand::poll, kPollCommand},
    {ScaleCommand::tare, kTareCommand},
    {ScaleCommand::zero, kZeroCommand},
}};
// Sets how many bytes handle_input must remember to recognise a command that arrives in pieces.
constexpr std::size_t kLongestCommand = std::max({kPollCommand.size(), kTareCommand.size(), kZeroCommand.size()});
// Larger weights are cut to this, 16,777,215, before they are encoded.
constexpr std::int64_t kLargestMagnitude = 0xFFFFFF;
// Bytes in the first write of a split reply; a reply no longer than this isn't split.
constexpr std::size_t kFirstSplitPart = 3;
// How often a flood tops up the line; small enough to look continuous.
constexpr int kFloodTickMs = 10;
// Limits the buffer of one flood write; a larger backlog goes out in several.
constexpr std::size_t kFloodChunk = 4096;
constexpr auto kRecheck = std::chrono::milliseconds(20);

// Call it straight after the failing call, before anything else can change errno.
[[noreturn]] void throw_errno(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// Close-on-exec keeps child processes from holding the pty open. Non-blocking is added to the
// flags already set, not put in their place.
void set_flags(int fd, bool non_blocking)
{
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        throw_errno("fcntl(FD_CLOEXEC)");
    if (non_blocking) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
            throw_errno("fcntl(O_NONBLOCK)");
    }
}

// Sets the caller's variable to -1, so closing twice does nothing the second time.
void close_fd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// The size test comes first, or the subtraction would step before the start of the window.
bool ends_with(const ScaleSimulator::Bytes& window, std::span<const std::uint8_t> tail)
{
    return window.size() >= tail.size() &&
        std::equal(tail.begin(), tail.end(), window.end() - static_cast<std::ptrdiff_t>(tail.size()));
}

// The command the window's last bytes complete, if any.
std::optional<ScaleCommand> completed_command(const ScaleSimulator::Bytes& window)
{
    for (const auto& known : kKnownCommands)
        if (ends_with(window, known.bytes))
            return known.command;
    return std::nullopt;
}

// True while the parser holds the start of a command, so the bytes seen so
// far are not yet known to be stray.
bool command_in_progress(const ScaleSimulator::Bytes& window)
{
    for (const auto& known : kKnownCommands)
        for (std::size_t length = 1; length < known.bytes.size(); ++length)
            if (ends_with(window, known.bytes.first(length)))
                return true;
    return false;
}

// The sign is taken before the magnitude is cut: -20,000,000 becomes negative with magnitude
// 16,777,215.
ScaleSimulator::Bytes reply_frame(std::int64_t displayed)
{
    Reading reading;
    reading.negative = displayed < 0;
    const std::int64_t magnitude = std::min(displayed < 0 ? -displayed : displayed, kLargestMagnitude);
    reading.magnitude = static_cast<std::uint32_t>(magnitude);
    const ReplyFrame frame = encode_reply(reading);
    return {frame.begin(), frame.end()};
}

// Bytes as an event line carries them: "4757".
std::string packed_hex(const ScaleSimulator::Bytes& bytes)
{
    std::string text = hex_bytes(bytes);
    std::erase(text, ' ');
    return text;
}

}  // namespace

// Pairs of digits with a space between them: the bytes 71 and 10 give "47 0A".
std::string hex_bytes(const std::vector<std::uint8_t>& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t b : bytes) {
        if (!text.empty())
            text += ' ';
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

ScaleSimulator::ScaleSimulator() : ScaleSimulator(Options{}) {}

// Sets up the wake pipe, the pty and the link before the worker starts, so none of this needs the
// lock. A failure is thrown to the caller.
ScaleSimulator::ScaleSimulator(Options options) : options_(std::move(options)), start_(Clock::now())
{
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        throw_errno("pipe2");
    wake_read_ = wake[0];
    wake_write_ = wake[1];
    try {
        open_pair();
        if (const int error = update_link(); error != 0)
            throw std::system_error(error, std::generic_category(), "link " + options_.link_path);
        log_event(start_, "opened", opened_fields());
    } catch (...) {
        // The destructor doesn't run when a constructor throws, so what was opened is released
        // here.
        close_pair();
        close_fd(wake_read_);
        close_fd(wake_write_);
        throw;
    }
    worker_ = std::thread([this] { run(); });
}

// The worker may sleep in poll without a timeout, hence the wake after stop_. It uses the
// descriptors until it ends, so join must come before they are closed.
ScaleSimulator::~ScaleSimulator()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake();
    worker_.join();
    close_pair();
    close_fd(wake_read_);
    close_fd(wake_write_);
}

// Throws when a step fails, possibly with the pair half set up; the callers then use close_pair.
void ScaleSimulator::open_pair()
{
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        throw_errno("openpty");
    // Stored at once, before any call that can throw, so that close_pair finds both descriptors.
    master_ = master;
    // Held open although nothing is read from it: on Linux the master reports an error once no
    // slave is open, which would happen whenever a client closed the device.
    own_slave_ = slave;
    // read_master reads until nothing is left and write_out gives up on a full pty; both need a
    // master that doesn't block.
    set_flags(master_, true);
    set_flags(own_slave_, false);

    // A new pty echoes, edits lines and translates line ends. Raw mode turns that off, so bytes
    // pass unchanged and replies don't come back as input.
    termios raw{};
    if (::tcgetattr(own_slave_, &raw) != 0)
        throw_errno("tcgetattr");
    ::cfmakeraw(&raw);
    if (::tcsetattr(own_slave_, TCSANOW, &raw) != 0)
        throw_errno("tcsetattr");

    char name[128];
    if (::ttyname_r(own_slave_, name, sizeof name) != 0)
        throw_errno("ttyname_r");
    device_path_ = name;
    master_broken_ = false;
    window_.clear();
    unlogged_.clear();
}

// Also drops queued replies and a running flood, which belonged to the old device. Load, zero,
// tare and the reply settings are kept for the next one.
void ScaleSimulator::close_pair()
{
    close_fd(master_);
    close_fd(own_slave_);
    device_path_.clear();
    due_.clear();
    flood_rate_ = 0;
    window_.clear();
    unlogged_.clear();
    // Like an unplugged adapter whose device node goes away: a program
    // reopening the link must not reach a pty someone else got meanwhile.
    if (!options_.link_path.empty())
        ::unlink(options_.link_path.c_str());
}

// Returns 0 or an errno value, so the caller decides how to report it. Without a link path or a
// device there is nothing to do.
int ScaleSimulator::update_link()
{
    if (options_.link_path.empty() || device_path_.empty())
        return 0;
    // Symlink beside it, then rename over it: the link is never half made.
    const std::string temp = options_.link_path + ".tmp" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    if (::symlink(device_path_.c_str(), temp.c_str()) == 0 &&
        ::rename(temp.c_str(), options_.link_path.c_str()) == 0)
        return 0;
    // Saved before the unlink, which may overwrite errno.
    const int error = errno;
    ::unlink(temp.c_str());
    return error;
}

// Gets the worker out of poll so that it looks at the shared state again. Needed after queueing
// work, since its timeout was worked out before.
void ScaleSimulator::wake() const
{
    const char byte = 1;
    // A full pipe already wakes the worker.
    [[maybe_unused]] const auto ignored = ::write(wake_write_, &byte, 1);
}

// Call with mutex_ held. The version lets wait_for notice a change that came before it began to
// wait.
void ScaleSimulator::changed()
{
    ++version_;
    changed_cv_.notify_all();
}

// The worker thread: serves requests, writes what is due, then polls for input. It holds mutex_
// throughout except during poll, so the methods it calls expect the lock and must not take it.
void ScaleSimulator::run()
{
    std::unique_lock lock(mutex_);
    while (!stop_) {
        serve_requests();
        const Clock::time_point now = Clock::now();
        write_due(now);
        write_flood(now);

        pollfd fds[2] = {{wake_read_, POLLIN, 0}, {master_, POLLIN, 0}};
        // A broken master would make poll return at once each time, so only the wake pipe is
        // polled until a reopen.
        const nfds_t count = master_ >= 0 && !master_broken_ ? 2 : 1;
        const int timeout = poll_timeout_ms(now);
        // Only this thread closes or replaces the master, so polling it
        // without the lock is safe.
        lock.unlock();
        const int ready = ::poll(fds, count, timeout);
        lock.lock();
        // A timeout or an interrupted poll; the next round writes what has come due.
        if (ready <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            char drain[64];
            // Emptied completely, or poll would return at once again; the pipe is non-blocking, so
            // the last read ends the loop.
            while (::read(wake_read_, drain, sizeof drain) > 0) {}
        }
        // Errors and hang-ups are let through too, so that read_master meets them and marks the
        // master broken.
        if (count == 2 && fds[1].revents != 0)
            read_master(Clock::now());
    }
}

// Reopening closes the old device first, so both requests start the same way. A failed reopen is
// logged, not thrown, and leaves the simulator without a device; is_open then tells the caller.
void ScaleSimulator::serve_requests()
{
    while (!requests_.empty()) {
        const Request request = requests_.front();
        requests_.pop_front();
        if (master_ >= 0)
            log_event(Clock::now(), "hung-up", {});
        close_pair();
        if (request == Request::reopen) {
            try {
                open_pair();
                if (const int error = update_link(); error != 0)
                    throw std::system_error(error, std::generic_category(), "link " + options_.link_path);
                log_event(Clock::now(), "opened", opened_fields());
                log_line(Clock::now(), ("reopened as " + device_path_).c_str());
            } catch (const std::exception& error) {
                close_pair();
                log_event(Clock::now(), "reopen-failed", {{"error", error.what()}});
                log_line(Clock::now(), (std::string("reopen failed: ") + error.what()).c_str());
            }
        } else {
            log_line(Clock::now(), "hung up");
        }
        // Counted even after a failure, or the thread waiting in request would never wake.
        ++requests_done_;
        changed();
    }
}

// Milliseconds until the next write is due, or -1 to wait for input or a wake. During a flood it
// is at most kFloodTickMs.
int ScaleSimulator::poll_timeout_ms(Clock::time_point now) const
{
    int timeout = -1;
    if (!due_.empty()) {
        // Rounded up: with 0.4 ms left, rounding down would give 0 and make the worker spin until
        // the time came. Overdue writes give a negative wait, raised to 0.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due_.begin()->first - now).count();
        timeout = static_cast<int>(std::clamp<std::int64_t>(wait, 0, std::numeric_limits<int>::max()));
    }
    if (flood_rate_ != 0)
        timeout = timeout < 0 ? kFloodTickMs : std::min(timeout, kFloodTickMs);
    return timeout;
}

// Reads until the pty is empty, so input longer than the buffer is handled in several pieces with
// the same time.
void ScaleSimulator::read_master(Clock::time_point now)
{
    std::uint8_t buffer[256];
    for (;;) {
        const ssize_t got = ::read(master_, buffer, sizeof buffer);
        if (got > 0) {
            handle_input(buffer, static_cast<std::size_t>(got), now);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            master_broken_ = true;  // stop polling it until a reopen
        return;
    }
}

// Finds commands byte by byte, so they may be split over several reads or follow stray bytes.
// window_ holds what matching needs; unlogged_ holds all bytes not yet logged.
void ScaleSimulator::handle_input(const std::uint8_t* data, std::size_t size, Clock::time_point now)
{
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t byte = data[i];
        received_.push_back({now, byte});
        unlogged_.push_back(byte);
        window_.push_back(byte);

        const std::optional<ScaleCommand> command = completed_command(window_);
        if (!command) {
            // All but one byte of the longest command is all the window
            // needs to keep for a command to complete.
            if (window_.size() > kLongestCommand - 1)
                window_.erase(window_.begin());
            continue;
        }
        // Starts afresh, so the bytes of one command can't count towards the next.
        window_.clear();
        commands_.push_back({now, *command});
        std::string what;
        const char* name = "";
        switch (*command) {
        case ScaleCommand::poll:
            // Queued under the same lock that builds the text below, so the log shows the weight
            // the reply was made from.
            queue_reply(now);
            what = silent_   ? "poll, silent"
                : raw_reply_ ? "poll, raw reply " + hex_bytes(*raw_reply_)
                             : "poll, reply " + std::to_string(load_ - zero_point_ - tare_);
            name = "poll";
            break;
        case ScaleCommand::tare:
            // Makes the display 0 without moving the zero point: with load 5000 and zero 200 the
            // tare is 4800, and a load of 5300 then shows 300.
            tare_ = load_ - zero_point_;
            what = "tare";
            name = "tare";
            break;
        case ScaleCommand::zero:
            // The present load becomes the new zero and the tare is dropped, so the display is 0
            // here too.
            zero_point_ = load_;
            tare_ = 0;
            what = "zero";
            name = "zero";
            break;
        }
        // Must come before log_line, which clears unlogged_. The bytes include stray ones that
        // arrived ahead of the command.
        log_event(now, "command", {{"name", name}, {"bytes", packed_hex(unlogged_)}});
        log_line(now, what.c_str());
    }
    // A piece of a command at the end of a read isn't called stray yet; it waits for the next
    // read.
    if (!unlogged_.empty() && !command_in_progress(window_)) {
        log_event(now, "stray", {{"bytes", packed_hex(unlogged_)}});
        log_line(now, "not a command");
    }
    changed();
}

// The reply is fixed when the poll arrives: a later change of weight, delay or split doesn't touch
// replies already queued.
void ScaleSimulator::queue_reply(Clock::time_point now)
{
    if (silent_)
        return;
    const std::int64_t displayed = load_ - zero_point_ - tare_;
    const Bytes reply = raw_reply_ ? *raw_reply_ : reply_frame(displayed);
    if (reply.empty())
        return;
    EventFields fields{{"bytes", packed_hex(reply)}};
    fields.emplace_back(raw_reply_ ? "raw" : "weight", raw_reply_ ? "1" : std::to_string(displayed));
    const Clock::time_point when = now + reply_delay_;
    // With a split of 50 ms the first three bytes go at when and the rest 50 ms later. Only the
    // second part ends the reply and carries the event, so a reply is recorded once.
    if (split_.count() > 0 && reply.size() > kFirstSplitPart) {
        const auto middle = reply.begin() + kFirstSplitPart;
        due_.emplace(when, Outgoing{Bytes(reply.begin(), middle), false});
        due_.emplace(when + split_, Outgoing{Bytes(middle, reply.end()), true, "reply", std::move(fields)});
    } else {
        due_.emplace(when, Outgoing{reply, true, "reply", std::move(fields)});
    }
}

// due_ is ordered by time, so the loop can stop at the first entry still in the future.
void ScaleSimulator::write_due(Clock::time_point now)
{
    while (!due_.empty() && due_.begin()->first <= now) {
        const Outgoing out = std::move(due_.begin()->second);
        due_.erase(due_.begin());
        write_out(out);
    }
}

// Works out how many bytes should have gone since the start and sends the difference, so late
// ticks are made up for. At 11520 bytes a second, 10 ms after the start gives 115 bytes.
void ScaleSimulator::write_flood(Clock::time_point now)
{
    if (flood_rate_ == 0)
        return;
    // Limits the total when the last tick comes after the end.
    const Clock::time_point until = std::min(now, flood_end_);
    const auto elapsed_us = std::chrono::duration_cast<std::chrono::microseconds>(until - flood_start_).count();
    const std::uint64_t total = static_cast<std::uint64_t>(elapsed_us) * flood_rate_ / 1'000'000u;
    while (flood_sent_ < total) {
        const std::size_t size = static_cast<std::size_t>(
            std::min<std::uint64_t>(total - flood_sent_, kFloodChunk));
        Bytes chunk(size);
        for (auto& b : chunk)
            b = static_cast<std::uint8_t>(random_() & 0xFF);
        write_out(Outgoing{std::move(chunk), false});
        // Counts dropped bytes as well: a full pty loses them, as a real line would, and they
        // aren't tried again.
        flood_sent_ += size;
    }
    if (now >= flood_end_) {
        flood_rate_ = 0;
        changed();
    }
}

// Writes as much as the pty takes. sent_ gets only the bytes accepted, and a reply cut short isn't
// marked as ended, so reply_times leaves it out.
void ScaleSimulator::write_out(const Outgoing& out)
{
    const Bytes& bytes = out.bytes;
    std::size_t written = 0;
    while (master_ >= 0 && written < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + written, bytes.size() - written);
        if (n > 0)
            written += static_cast<std::size_t>(n);
        else if (!(n < 0 && errno == EINTR))
            break;  // the pty is full: like a line nobody listens to, the rest is lost
    }
    dropped_ += bytes.size() - written;
    const Clock::time_point now = Clock::now();
    if (written > 0) {
        sent_.push_back({now, Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(written)),
                         out.ends_reply && written == bytes.size()});
        changed();
    }
    // A drop is reported in place of the normal event. Output without an event name, such as a
    // flood or the first part of a split reply, is logged only when bytes are lost.
    if (written < bytes.size())
        log_event(now, "dropped", {{"size", std::to_string(bytes.size() - written)}});
    else if (out.event)
        log_event(now, out.event, out.fields);
}

// Prints the bytes received since the last line before the text; five of them fill the 14 columns.
void ScaleSimulator::log_line(Clock::time_point now, const char* what)
{
    if (options_.log) {
        const double seconds = std::chrono::duration<double>(now - start_).count();
        if (unlogged_.empty())
            std::fprintf(options_.log, "%10.3f  %s\n", seconds, what);
        else
            std::fprintf(options_.log, "%10.3f  %-14s %s\n", seconds, hex_bytes(unlogged_).c_str(), what);
        std::fflush(options_.log);
    }
    // Cleared even without a log, or the bytes would pile up and appear in later events.
    unlogged_.clear();
}

// Flushed after each event, so a program reading the stream sees it at once. unlogged_ is left
// alone.
void ScaleSimulator::log_event(Clock::time_point now, const char* name, const EventFields& fields)
{
    if (!options_.events)
        return;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    std::fputs(event_line(name, seconds, fields).c_str(), options_.events);
    std::fflush(options_.events);
}

EventFields ScaleSimulator::opened_fields() const
{
    EventFields fields{{"device", device_path_}};
    if (!options_.link_path.empty())
        fields.emplace_back("link", options_.link_path);
    return fields;
}

std::string ScaleSimulator::device_path() const
{
    std::lock_guard lock(mutex_);
    return device_path_;
}

// No wake is needed: the load is looked at only when a command arrives.
void ScaleSimulator::set_weight(std::int32_t weight)
{
    std::lock_guard lock(mutex_);
    load_ = weight;
}

std::int64_t ScaleSimulator::displayed_weight() const
{
    std::lock_guard lock(mutex_);
    return load_ - zero_point_ - tare_;
}

// nullopt goes back to weight replies; an empty vector makes polls go unanswered.
void ScaleSimulator::set_raw_reply(std::optional<Bytes> bytes)
{
    std::lock_guard lock(mutex_);
    raw_reply_ = std::move(bytes);
}

void ScaleSimulator::set_reply_delay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(mutex_);
    reply_delay_ = std::max(delay, std::chrono::milliseconds{0});
}

void ScaleSimulator::set_split(std::chrono::milliseconds gap)
{
    std::lock_guard lock(mutex_);
    split_ = std::max(gap, std::chrono::milliseconds{0});
}

void ScaleSimulator::set_silent(bool silent)
{
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

// Queued for the worker and not written here, so bytes reach the pty from one thread only. Returns
// before they are sent.
void ScaleSimulator::send_bytes(const Bytes& bytes)
{
    if (bytes.empty())
        return;
    {
        std::lock_guard lock(mutex_);
        due_.emplace(Clock::now(), Outgoing{bytes, false, "sent", {{"bytes", packed_hex(bytes)}}});
    }
    wake();
}

// Replaces a flood still running, and a duration of 0 ends it. Returns at once; the worker sends
// the bytes.
void ScaleSimulator::flood(std::chrono::milliseconds duration, std::uint32_t bytes_per_second)
{
    {
        std::lock_guard lock(mutex_);
        flood_start_ = Clock::now();
        flood_end_ = flood_start_ + duration;
        flood_rate_ = duration.count() > 0 ? bytes_per_second : 0;
        flood_sent_ = 0;
        log_event(flood_start_, "flood",
                  {{"ms", std::to_string(duration.count())}, {"rate", std::to_string(flood_rate_)}});
    }
    wake();
}

bool ScaleSimulator::flooding() const
{
    std::lock_guard lock(mutex_);
    return flood_rate_ != 0;
}

// Hands the work to the worker, the only thread that may replace the master while running, and
// blocks until it is done. Calling it from the worker would wait forever.
void ScaleSimulator::request(Request request)
{
    std::unique_lock lock(mutex_);
    requests_.push_back(request);
    const std::uint64_t id = ++requests_made_;
    lock.unlock();
    wake();
    lock.lock();
    // Requests are served in order, so a count that has reached this id means this one is done,
    // even with several callers.
    changed_cv_.wait(lock, [&] { return requests_done_ >= id; });
}

void ScaleSimulator::hang_up()
{
    request(Request::hang_up);
}
void ScaleSimulator::reopen()
{
    request(Request::reopen);
}

bool ScaleSimulator::is_open() const
{
    std::lock_guard lock(mutex_);
    return master_ >= 0;
}

// Returns a copy, so the caller can go through it while the worker adds more.
std::vector<ScaleSimulator::ReceivedByte> ScaleSimulator::received() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<ScaleSimulator::ReceivedCommand> ScaleSimulator::commands() const
{
    std::lock_guard lock(mutex_);
    return commands_;
}

std::vector<ScaleSimulator::Clock::time_point> ScaleSimulator::poll_times() const
{
    std::lock_guard lock(mutex_);
    std::vector<Clock::time_point> times;
    for (const auto& c : commands_)
        if (c.command == ScaleCommand::poll)
            times.push_back(c.time);
    return times;
}

std::size_t ScaleSimulator::count_of(ScaleCommand command) const
{
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(commands_.begin(), commands_.end(),
                                                  [&](const ReceivedCommand& c) { return c.command == command; }));
}

std::vector<ScaleSimulator::SentChunk> ScaleSimulator::sent() const
{
    std::lock_guard lock(mutex_);
    return sent_;
}

// A split reply counts once, at the time of its second part.
std::vector<ScaleSimulator::Clock::time_point> ScaleSimulator::reply_times() const
{
    std::lock_guard lock(mutex_);
    std::vector<Clock::time_point> times;
    for (const auto& chunk : sent_)
        if (chunk.ends_reply)
            times.push_back(chunk.time);
    return times;
}

std::size_t ScaleSimulator::dropped_bytes() const
{
    std::lock_guard lock(mutex_);
    return dropped_;
}

// Clears only the records; load, tare, settings and queued replies stay.
void ScaleSimulator::clear_logs()
{
    std::lock_guard lock(mutex_);
    received_.clear();
    commands_.clear();
    sent_.clear();
    dropped_ = 0;
}

// Unlike log_line it leaves unlogged_ alone, so a note from another thread doesn't take the bytes
// of a command still arriving.
void ScaleSimulator::note(const std::string& text)
{
    std::lock_guard lock(mutex_);
    if (options_.log) {
        const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        std::fprintf(options_.log, "%10.3f  %s\n", seconds, text.c_str());
        std::fflush(options_.log);
    }
}

// Tests the predicate at least once, even with a timeout of 0.
bool ScaleSimulator::wait_for(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) const
{
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        std::uint64_t seen;
        {
            std::lock_guard lock(mutex_);
            // Read before the predicate runs: a change during the test makes version_ differ from
            // seen, and the wait below ends at once.
            seen = version_;
        }
        // Called without the lock, because predicates such as those below use methods that take
        // mutex_ themselves.
        if (predicate())
            return true;
        if (Clock::now() >= deadline)
            return false;
        // Also look again now and then, for predicates on things of the caller's.
        std::unique_lock lock(mutex_);
        changed_cv_.wait_until(lock, std::min(deadline, Clock::now() + kRecheck),
                               [&] { return version_ != seen; });
    }
}

// Counts from the last clear_logs, so commands received before the call count too.
bool ScaleSimulator::wait_for_count(ScaleCommand command, std::size_t count,
                                    std::chrono::milliseconds timeout) const
{
    return wait_for([&] { return count_of(command) >= count; }, timeout);
}

bool ScaleSimulator::wait_for_replies(std::size_t count, std::chrono::milliseconds timeout) const
{
    return wait_for([&] { return reply_times().size() >= count; }, timeout);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A weighing scale on a pseudo-terminal. The program under test opens the
// slave side as its serial device; a worker thread plays the scale on the
// master side: it answers each poll with a reply frame of the displayed
// weight, tares and zeroes on command, and can misbehave on request (late,
// split, silent, garbage, flood, hang-up) for the error paths.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "scale_sim/event_line.h"

enum class ScaleCommand { poll, tare, zero };

// Bytes as the logs show them: "47 57 2B", two hex digits a byte.
std::string hex_bytes(const std::vector<std::uint8_t>& bytes);

class ScaleSimulator {
public:
    using Clock = std::chrono::steady_clock;
    using Bytes = std::vector<std::uint8_t>;

    struct Options {
        // Kept pointing at the current slave device; removed while hung up
        // and when the simulator goes away. Empty: no link.
        std::string link_path;
        // Each received command is printed here with its time; null: quiet.
        std::FILE* log = nullptr;
        // The same and more as event lines for programs (event_line.h):
        // opened, hung-up, reopen-failed, command, stray, reply, sent,
        // flood, dropped. Null: none.
        std::FILE* events = nullptr;
    };

    struct ReceivedByte {
        Clock::time_point time;
        std::uint8_t byte;
    };
    struct ReceivedCommand {
        Clock::time_point time;  // of the command's last byte
        ScaleCommand command;
    };
    // One write to the master: what went out and when the write returned.
    struct SentChunk {
        Clock::time_point time;
        Bytes bytes;
        bool ends_reply;  // the last piece of a reply to a poll
    };

    ScaleSimulator();
    explicit ScaleSimulator(Options options);
    ~ScaleSimulator();
    ScaleSimulator(const ScaleSimulator&) = delete;
    ScaleSimulator& operator=(const ScaleSimulator&) = delete;

    // The slave of the current pty pair, e.g. "/dev/pts/3"; empty while hung up.
    std::string device_path() const;
    const std::string& link_path() const { return options_.link_path; }

    // The load on the platform. The reply carries it minus the zero point
    // and the tare; a magnitude beyond 24 bits is sent as 0xFFFFFF.
    void set_weight(std::int32_t weight);
    std::int64_t displayed_weight() const;
    // Answer polls with exactly these bytes instead of a frame; nullopt: frames.
    void set_raw_reply(std::optional<Bytes> bytes);
    // Replies go out this long after their poll; zero: at once.
    void set_reply_delay(std::chrono::milliseconds delay);
    // Replies go out in two writes, the first three bytes and then the rest
    // this long after; zero: in one write.
    void set_split(std::chrono::milliseconds gap);
    void set_silent(bool silent);

    // Unsolicited bytes, written now.
    void send_bytes(const Bytes& bytes);
    // Random bytes at the given rate for the given time, without pause;
    // returns at once. A new flood replaces a running one.
    void flood(std::chrono::milliseconds duration, std::uint32_t bytes_per_second);
    bool flooding() const;

    // Closes the master and the simulator's own slave fd, so that an open
    // slave sees POLLHUP and EIO; the link is removed. Returns once done.
    void hang_up();
    // A new pty pair (hanging up the old one first); the link follows.
    void reopen();
    bool is_open() const;

    // What arrived from the program, in order.
    std::vector<ReceivedByte> received() const;
    std::vector<ReceivedCommand> commands() const;
    std::vector<Clock::time_point> poll_times() const;
    std::size_t count_of(ScaleCommand command) const;
    // What went out to the program, and when each reply's last byte did.
    std::vector<SentChunk> sent() const;
    std::vector<Clock::time_point> reply_times() const;
    // Bytes the pty refused because nobody read them in time.
    std::size_t dropped_bytes() const;
    void clear_logs();
    // A line of the caller's in the log stream, with the same clock.
    void note(const std::string& text);

    // Waits until the predicate holds, re-checking whenever something is
    // received or sent; false on timeout. The predicate may call the
    // accessors above.
    bool wait_for(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) const;
    bool wait_for_count(ScaleCommand command, std::size_t count, std::chrono::milliseconds timeout) const;
    bool wait_for_replies(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    struct Outgoing {
        Bytes bytes;
        bool ends_reply;
        // The event its write makes ("reply", "sent"); none for the first
        // piece of a split reply.
        const char* event = nullptr;
        EventFields fields = {};
    };
    enum class Request { hang_up, reopen };

    // Hands a request to the worker and returns once it is done.
    void request(Request request);
    void open_pair();  // holding mutex_ or before the worker starts
    void close_pair();  // holding mutex_
    int update_link();  // holding mutex_; 0 or the errno
    void serve_requests();
    void read_master(Clock::time_point now);
    int poll_timeout_ms(Clock::time_point now) const;
    void run();
    void wake() const;
    void handle_input(const std::uint8_t* data, std::size_t size, Clock::time_point now);
    void queue_reply(Clock::time_point now);
    void write_due(Clock::time_point now);
    void write_flood(Clock::time_point now);
    void write_out(const Outgoing& out);
    void log_line(Clock::time_point now, const char* what);
    // Writes an event line (the human log is left to log_line).
    void log_event(Clock::time_point now, const char* name, const EventFields& fields);
    EventFields opened_fields() const;  // holding mutex_
    void changed();

    Options options_;
    Clock::time_point start_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_cv_;
    std::uint64_t version_ = 0;

    int master_ = -1;
    int own_slave_ = -1;
    std::string device_path_;
    int wake_read_ = -1;
    int wake_write_ = -1;

    std::int64_t load_ = 0;
    std::int64_t zero_point_ = 0;
    std::int64_t tare_ = 0;
    std::optional<Bytes> raw_reply_;
    std::chrono::milliseconds reply_delay_{0};
    std::chrono::milliseconds split_{0};
    bool silent_ = false;

    std::multimap<Clock::time_point, Outgoing> due_;
    Clock::time_point flood_start_{};
    Clock::time_point flood_end_{};
    std::uint32_t flood_rate_ = 0;
    std::uint64_t flood_sent_ = 0;
    std::mt19937 random_{20240611u};

    std::deque<Request> requests_;
    std::uint64_t requests_done_ = 0;
    std::uint64_t requests_made_ = 0;
    bool stop_ = false;

    // The rolling command parser: the last bytes seen that may still begin
    // or continue a command, and the bytes not yet written to the log.
    Bytes window_;
    Bytes unlogged_;

    std::vector<ReceivedByte> received_;
    std::vector<ReceivedCommand> commands_;
    std::vector<SentChunk> sent_;
    std::size_t dropped_ = 0;
    bool master_broken_ = false;

    std::thread worker_;
};

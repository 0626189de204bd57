// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A small line-based script that drives a ScaleSimulator over time, one
// step a line; "#" starts a comment:
//   weight 1234        set the weight
//   ramp 0 5000 3000   move from 0 to 5000 over 3000 ms
//   wait 500           pause 500 ms
//   silence 2000       no replies for 2000 ms
//   garbage 40         40 random bytes now
//   split 50           replies in two writes 50 ms apart ("split 0" ends it)
//   late 400           replies 400 ms late ("late 0" ends it)
//   raw 47 57 2B       replies are these bytes in hex ("raw off" ends it)
//   flood 30 115200    random bytes for 30 s at 115200 bits per second
//   hangup / reopen    lose the device / get a new one
//   loop               start again from the top

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ScaleSimulator;

struct ScriptStep {
    enum class Kind { weight, ramp, wait, silence, garbage, split, late, raw, flood, hangup, reopen, loop };

    Kind kind = Kind::wait;
    std::int32_t weight = 0;  // weight; the start of a ramp
    std::int32_t target = 0;  // the end of a ramp
    std::int64_t ms = 0;  // ramp, wait, silence, split, late, flood
    std::uint32_t count = 0;  // garbage: bytes; flood: bits per second
    std::optional<std::vector<std::uint8_t>> bytes;  // raw; nullopt: "raw off"
    int line = 0;

    bool operator==(const ScriptStep&) const = default;
};

struct ScriptError {
    int line = 0;
    std::string message;

    std::string text() const { return "line " + std::to_string(line) + ": " + message; }
};

struct ParsedScript {
    std::vector<ScriptStep> steps;
    std::optional<ScriptError> error;  // the first one; steps are then empty
};

ParsedScript parse_script(std::string_view text);

// Load rising and settling, a negative reading, one beyond five digits,
// back to small values, and again.
std::string_view demo_script();

// Lets another thread end a running script at once.
class StopFlag {
public:
    void request_stop();
    bool stop_requested() const;
    // Sleeps unless stopped; false when the stop came first.
    bool sleep_for(std::chrono::milliseconds duration);
    bool sleep_until(std::chrono::steady_clock::time_point when);

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
};

// Runs the steps against the simulator until they end or the flag is set;
// each step is noted in the simulator's log.
void run_script(const std::vector<ScriptStep>& steps, ScaleSimulator& simulator, StopFlag& stop);

// The step as a script line.
std::string describe(const ScriptStep& step);

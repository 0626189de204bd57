// SPDX-License-Identifier: GPL-3.0-or-later
#include "scale_sim/script.h"

#include "scale_sim/simulator.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <random>
#include <sstream>

namespace {

using Kind = ScriptStep::Kind;
using Clock = std::chrono::steady_clock;

// Upper bound for a duration in a script, 86,400,000 ms; the seconds of a flood are held to the
// same day, 86,400.
constexpr std::int64_t kDayMs = 24 * 60 * 60 * 1000;
// Caps the buffer run_script allocates for one garbage step and keeps the count well inside the 32
// bits it is cast to.
constexpr std::int64_t kMostGarbage = 1'000'000;
constexpr std::int64_t kFastestFloodBps = 10'000'000;
// A ramp moves the weight this often.
constexpr std::int64_t kRampStepMs = 50;

// name is matched exactly, case included. arguments is the exact number of words that must follow,
// except for raw, whose words parse_line checks itself.
struct Command {
    std::string_view name;
    Kind kind;
    std::size_t arguments;
};

// Read both ways: parse_line looks up by name, command_name by kind, so describe prints the word
// the parser accepts. A new Kind needs a row here and a case in the switches of parse_line,
// run_script and describe.
constexpr Command kCommands[] = {
    {"weight", Kind::weight, 1},   {"ramp", Kind::ramp, 3},       {"wait", Kind::wait, 1},
    {"silence", Kind::silence, 1}, {"garbage", Kind::garbage, 1}, {"split", Kind::split, 1},
    {"late", Kind::late, 1},       {"raw", Kind::raw, 0},         {"flood", Kind::flood, 2},
    {"hangup", Kind::hangup, 0},   {"reopen", Kind::reopen, 0},   {"loop", Kind::loop, 0},
};

std::string_view command_name(Kind kind)
{
    for (const Command& c : kCommands)
        if (c.kind == kind)
            return c.name;
    return "?";
}

// The words are views into line, so they are valid only as long as the script text. '\r' counts as
// a blank, which lets text with CRLF line ends parse. A blank line gives no words.
std::vector<std::string_view> split_words(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r'))
            ++at;
        std::size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r')
            ++end;
        // Trailing blanks leave end equal to at, and no empty word is added.
        if (end > at)
            words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

// Thrown by the helpers below, which don't know their line; parse_script catches it and adds the
// number.
struct LineError {
    std::string message;
};

// The bounds are inclusive and the whole word must be a number: "12x" stops at the x and is
// refused, as is "+5", since from_chars takes no plus sign.
std::int64_t number(std::string_view word, std::string_view what, std::int64_t lowest, std::int64_t highest)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    // Digits too many for 64 bits are still a number; without this test the next one would report
    // them as not being one.
    if (error == std::errc::result_out_of_range)
        throw LineError{std::string(what) + " " + std::string(word) + " is out of range"};
    if (error != std::errc{} || end != word.data() + word.size())
        throw LineError{"\"" + std::string(word) + "\" is not a number"};
    if (value < lowest || value > highest)
        throw LineError{std::string(what) + " " + std::string(word) + " is out of range (" +
                        std::to_string(lowest) + " to " + std::to_string(highest) + ")"};
    return value;
}

std::int32_t weight_number(std::string_view word)
{
    return static_cast<std::int32_t>(number(word, "weight", std::numeric_limits<std::int32_t>::min(),
                                            std::numeric_limits<std::int32_t>::max()));
}

std::int64_t duration_number(std::string_view word)
{
    return number(word, "time", 0, kDayMs);
}

// from_chars alone would take "4" or "100", hence the length test; "0x" fails because parsing
// stops at the x. "2B" gives 43.
std::uint8_t hex_byte(std::string_view word)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, 16);
    if (word.size() != 2 || error != std::errc{} || end != word.data() + word.size())
        throw LineError{"\"" + std::string(word) + "\" is not a byte in hex (two digits)"};
    return static_cast<std::uint8_t>(value);
}

// words must not be empty, as words[0] is read unchecked; parse_script skips blank lines first.
// Fields a command doesn't use keep their defaults, so equal commands compare equal apart from
// their line.
ScriptStep parse_line(const std::vector<std::string_view>& words)
{
    const auto command = std::find_if(std::begin(kCommands), std::end(kCommands),
                                      [&](const Command& c) { return c.name == words[0]; });
    if (command == std::end(kCommands))
        throw LineError{"unknown command \"" + std::string(words[0]) + "\""};
    const std::vector<std::string_view> args(words.begin() + 1, words.end());
    if (command->kind != Kind::raw && args.size() != command->arguments)
        throw LineError{std::string(command->name) + " takes " + std::to_string(command->arguments) +
                        (command->arguments == 1 ? " number" : " numbers") + ", not " +
                        std::to_string(args.size())};

    ScriptStep step;
    step.kind = command->kind;
    switch (step.kind) {
    case Kind::weight:
        step.weight = weight_number(args[0]);
        break;
    case Kind::ramp:
        step.weight = weight_number(args[0]);
        step.target = weight_number(args[1]);
        step.ms = duration_number(args[2]);
        break;
    case Kind::wait:
    case Kind::silence:
    case Kind::split:
    case Kind::late:
        step.ms = duration_number(args[0]);
        break;
    case Kind::garbage:
        step.count = static_cast<std::uint32_t>(number(args[0], "byte count", 1, kMostGarbage));
        break;
    case Kind::flood:
        // Kept in ms like the other durations: "flood 30 115200" gives ms 30000 and count 115200.
        step.ms = number(args[0], "seconds", 1, kDayMs / 1000) * 1000;
        step.count = static_cast<std::uint32_t>(number(args[1], "speed", 10, kFastestFloodBps));
        break;
    case Kind::raw:
        if (args.empty())
            throw LineError{"raw takes bytes in hex or \"off\""};
        // bytes stays nullopt here, which ends raw replies. Beside other words "off" is read as
        // hex and refused.
        if (args.size() == 1 && args[0] == "off")
            break;
        step.bytes.emplace();
        for (const std::string_view word : args)
            step.bytes->push_back(hex_byte(word));
        break;
    case Kind::hangup:
    case Kind::reopen:
    case Kind::loop:
        break;
    }
    return step;
}

// Tells whether run_script spends time on the step. split and late also carry ms but only change a
// setting and return at once, and "wait 0" is no pause either.
bool takes_time(const ScriptStep& step)
{
    return (step.kind == Kind::wait || step.kind == Kind::silence || step.kind == Kind::ramp ||
            step.kind == Kind::flood) &&
        step.ms > 0;
}

// Blocks for the length of the ramp. "ramp 0 5000 3000" makes 60 moves: 83 at 50 ms, 166 at 100
// ms, 5000 at 3000 ms. With 0 ms there is one move, straight to the target. A stop leaves the
// weight where it had got to.
void ramp(const ScriptStep& step, ScaleSimulator& simulator, StopFlag& stop)
{
    const Clock::time_point start = Clock::now();
    const std::int64_t moves = std::max<std::int64_t>(1, step.ms / kRampStepMs);
    // In 64 bits, because the distance between two int32 weights can exceed 32 bits.
    const std::int64_t distance = std::int64_t{step.target} - step.weight;
    simulator.set_weight(step.weight);
    for (std::int64_t i = 1; i <= moves; ++i) {
        // Each time is counted from start, not from the previous move, so late wake-ups don't add
        // up.
        if (!stop.sleep_until(start + std::chrono::milliseconds(step.ms * i / moves)))
            return;
        simulator.set_weight(static_cast<std::int32_t>(step.weight + distance * i / moves));
    }
}

}  // namespace

// Stops at the first bad line. Blank and comment lines give no step but are counted, so line
// numbers match the text.
ParsedScript parse_script(std::string_view text)
{
    ParsedScript result;
    int line_number = 0;
    int loop_line = 0;
    bool pauses = false;
    while (!text.empty()) {
        ++line_number;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        line = line.substr(0, line.find('#'));
        const std::vector<std::string_view> words = split_words(line);
        if (words.empty())
            continue;
        try {
            // A loop jumps back unconditionally, so any step after it is reported as an error.
            if (loop_line != 0)
                throw LineError{"never reached after the loop on line " + std::to_string(loop_line)};
            ScriptStep step = parse_line(words);
            step.line = line_number;
            // Gathered over the steps so far, since a loop repeats them all; one pause anywhere
            // before it is enough.
            pauses = pauses || takes_time(step);
            if (step.kind == Kind::loop) {
                // Without a pause run_script would go round at full speed and flood the log.
                if (!pauses)
                    throw LineError{"loop would repeat without a pause; add a wait before it"};
                loop_line = line_number;
            }
            result.steps.push_back(std::move(step));
        } catch (const LineError& error) {
            // Drops the steps already parsed, so a broken script is never run in part.
            result.steps.clear();
            result.error = ScriptError{line_number, error.message};
            return result;
        }
    }
    return result;
}

// Meant for parse_script, which strips the "#" comments inside the literal. Each ramp starts at
// the weight before it, because ramp sets its start weight at once and would otherwise jump.
std::string_view demo_script()
{
    return R"(# Demo: a load placed, settling, taken off past zero, a heavy load, small values.
weight 0
wait 1500
ramp 0 5200 2000        # load placed
ramp 5200 4980 600      # overshoot
ramp 4980 5000 400      # settled
wait 3000
ramp 5000 -120 1500     # taken off, slightly below zero
wait 2500
ramp -120 123456 2500   # heavy load, more than five digits
wait 3000
ramp 123456 25 2000     # back to small values
weight 7
wait 2500
loop
)";
}

// stop_ is set under the mutex so that a sleeper can't miss it between testing it and starting to
// wait. Nothing clears it again: a stopped flag stays stopped.
void StopFlag::request_stop()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
}

bool StopFlag::stop_requested() const
{
    std::lock_guard lock(mutex_);
    return stop_;
}

bool StopFlag::sleep_for(std::chrono::milliseconds duration)
{
    return sleep_until(Clock::now() + duration);
}

// The predicate makes spurious wake-ups harmless and returns at once if the stop came earlier.
// wait_until gives the final value of stop_, so a stop at the very deadline also counts as false.
bool StopFlag::sleep_until(Clock::time_point when)
{
    std::unique_lock lock(mutex_);
    return !cv_.wait_until(lock, when, [this] { return stop_; });
}

// Runs on the caller's thread and blocks it. Results of the sleeps are ignored below because the
// loop condition tests the flag before the next step.
void run_script(const std::vector<ScriptStep>& steps, ScaleSimulator& simulator, StopFlag& stop)
{
    std::mt19937 random{std::random_device{}()};
    std::size_t next = 0;
    while (next < steps.size() && !stop.stop_requested()) {
        // next moves on before the step runs, so that loop can simply set it back to 0.
        const ScriptStep& step = steps[next++];
        simulator.note("script line " + std::to_string(step.line) + ": " + describe(step));
        const std::chrono::milliseconds duration{step.ms};
        switch (step.kind) {
        case Kind::weight:
            simulator.set_weight(step.weight);
            break;
        case Kind::ramp:
            ramp(step, simulator, stop);
            break;
        case Kind::wait:
            stop.sleep_for(duration);
            break;
        case Kind::silence:
            simulator.set_silent(true);
            stop.sleep_for(duration);
            // Also done when a stop cut the sleep short, so the simulator isn't left silent.
            simulator.set_silent(false);
            break;
        case Kind::garbage: {
            ScaleSimulator::Bytes bytes(step.count);
            for (auto& b : bytes)
                b = static_cast<std::uint8_t>(random() & 0xFF);
            simulator.send_bytes(bytes);
            break;
        }
        // split, late and raw stay in force until a later step changes them; going round the loop
        // doesn't reset them.
        case Kind::split:
            simulator.set_split(duration);
            break;
        case Kind::late:
            simulator.set_reply_delay(duration);
            break;
        case Kind::raw:
            simulator.set_raw_reply(step.bytes);
            break;
        case Kind::flood:
            // Ten bits a byte on the line: start, eight data, stop.
            simulator.flood(duration, step.count / 10);
            // flood only starts the bytes and returns, so the script waits out their length here.
            // "flood 30 115200" asks for 11520 bytes a second.
            stop.sleep_for(duration);
            break;
        case Kind::hangup:
            simulator.hang_up();
            break;
        case Kind::reopen:
            simulator.reopen();
            break;
        case Kind::loop:
            next = 0;
            break;
        }
    }
}

// Writes the fields in the order parse_line reads them, so parsing the text gives the same step
// apart from its line number.
std::string describe(const ScriptStep& step)
{
    std::ostringstream text;
    text << command_name(step.kind);
    switch (step.kind) {
    case Kind::weight:
        text << ' ' << step.weight;
        break;
    case Kind::ramp:
        text << ' ' << step.weight << ' ' << step.target << ' ' << step.ms;
        break;
    case Kind::wait:
    case Kind::silence:
    case Kind::split:
    case Kind::late:
        text << ' ' << step.ms;
        break;
    case Kind::garbage:
        text << ' ' << step.count;
        break;
    case Kind::flood:
        // Back to the seconds the script uses: 30000 ms prints as 30.
        text << ' ' << step.ms / 1000 << ' ' << step.count;
        break;
    case Kind::raw:
        text << ' ' << (step.bytes ? hex_bytes(*step.bytes) : "off");
        break;
    case Kind::hangup:
    case Kind::reopen:
    case Kind::loop:
        break;
    }
    return text.str();
}

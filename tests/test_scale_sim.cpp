// SPDX-License-Identifier: GPL-3.0-or-later
#include "scale_sim/event_line.h"
#include "scale_sim/script.h"
#include "scale_sim/simulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Bytes = ScaleSimulator::Bytes;
using Kind = ScriptStep::Kind;

namespace {

// Generous: these only run out when something is broken.
constexpr auto kPatience = 10s;

// Takes any text whose characters are to go out unchanged, without a terminating zero: "GW"
// becomes the two bytes 0x47 0x57.
Bytes bytes_of(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

// The program's side of the line: a plain fd on the slave.
class Slave {
public:
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal, and O_CLOEXEC keeps
    // the descriptor out of a program started by exec. A failed open is not reported here but
    // leaves a negative fd_, which is why the fixture's SetUp checks fd().
    explicit Slave(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    ~Slave()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would hold the same descriptor and close it a second time, perhaps after the number
    // had been given to another file.
    Slave(const Slave&) = delete;
    Slave& operator=(const Slave&) = delete;

    int fd() const { return fd_; }

    // One write per byte, as the program polls.
    void write_each(const Bytes& bytes) const
    {
        // ASSERT_EQ returns from this function alone, so after a failed write the rest of the
        // bytes are not sent but the calling test goes on.
        for (const std::uint8_t b : bytes)
            ASSERT_EQ(::write(fd_, &b, 1), 1);
    }

    // Collects bytes until count is reached, the deadline passes or a read fails. The result may
    // therefore be short, and callers compare its size or content instead of relying on count.
    Bytes read_exactly(std::size_t count) const
    {
        Bytes got;
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            // Waiting in slices of 100 ms brings the loop back to its deadline check even when
            // nothing arrives.
            if (::poll(&p, 1, 100) <= 0 || !(p.revents & POLLIN))
                continue;
            std::uint8_t buffer[256];
            // Never asks for more than is still missing, so surplus bytes stay queued where
            // waiting() can count them. With count 6 and 4 bytes already there, at most 2 are
            // read.
            const ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, count - got.size()));
            if (n <= 0)
                break;
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

    int waiting() const
    {
        // Stays at -1 if the ioctl fails, so a test that expects 0 waiting bytes fails instead of
        // passing by accident.
        int count = -1;
        ::ioctl(fd_, FIONREAD, &count);
        return count;
    }

private:
    int fd_;
};

// Counts the entries in /proc/self/fd, including the descriptor the iterator itself holds open on
// that directory. The extra one is in each result alike, so only the difference between two calls
// means anything.
int open_fd_count()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// The process id keeps test processes that run side by side from using the same link.
std::string temp_link_path(const char* name)
{
    return (std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid())))
        .string();
}

// ---------------------------------------------------------------- script

ScriptStep step(Kind kind, std::int32_t weight = 0, std::int32_t target = 0, std::int64_t ms = 0,
                std::uint32_t count = 0, std::optional<Bytes> bytes = std::nullopt)
{
    // Arguments left out stay at zero, and bytes at nullopt, so a table row names only the values
    // its command carries.
    ScriptStep s;
    s.kind = kind;
    s.weight = weight;
    s.target = target;
    s.ms = ms;
    s.count = count;
    s.bytes = std::move(bytes);
    s.line = 1;
    return s;
}

struct ValidLine {
    const char* text;
    ScriptStep expected;
};

// Checks parsing in both directions: text to step, then the step's description back to the same
// step.
TEST(ScriptParse, EachCommandBecomesItsStep)
{
    // Times are in milliseconds except for flood, whose first number is in seconds: "flood 30
    // 115200" gives ms 30000 and count 115200. The rows also cover the lowest 32-bit weight, tabs,
    // leading blanks, a trailing comment and a trailing carriage return. "raw off" has no bytes at
    // all, which is how it differs from a raw step that sets a reply.
    const ValidLine cases[] = {
        {"weight 1234", step(Kind::weight, 1234)},
        {"weight -350", step(Kind::weight, -350)},
        {"weight -2147483648", step(Kind::weight, INT32_MIN)},
        {"  ramp 0 5000 3000   # load placed", step(Kind::ramp, 0, 5000, 3000)},
        {"ramp\t-10 10 0", step(Kind::ramp, -10, 10, 0)},
        {"wait 500\r", step(Kind::wait, 0, 0, 500)},
        {"silence 2000", step(Kind::silence, 0, 0, 2000)},
        {"garbage 40", step(Kind::garbage, 0, 0, 0, 40)},
        {"split 50", step(Kind::split, 0, 0, 50)},
        {"split 0", step(Kind::split)},
        {"late 400", step(Kind::late, 0, 0, 400)},
        {"flood 30 115200", step(Kind::flood, 0, 0, 30000, 115200)},
        {"raw 47 57 2b ff", step(Kind::raw, 0, 0, 0, 0, Bytes{0x47, 0x57, 0x2B, 0xFF})},
        {"raw off", step(Kind::raw)},
        {"hangup", step(Kind::hangup)},
        {"reopen", step(Kind::reopen)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ParsedScript parsed = parse_script(c.text);
        ASSERT_FALSE(parsed.error) << parsed.error->text();
        ASSERT_EQ(parsed.steps.size(), 1u);
        EXPECT_EQ(parsed.steps[0], c.expected) << describe(parsed.steps[0]);

        // What a step is described as reads back as the same step.
        const ParsedScript again = parse_script(describe(parsed.steps[0]));
        // Must hold before steps[0] is read. It also catches a description that does not parse,
        // since a script with an error yields no steps.
        ASSERT_EQ(again.steps.size(), 1u) << describe(parsed.steps[0]);
        EXPECT_EQ(again.steps[0], c.expected);
    }
}

TEST(ScriptParse, StepsKeepTheirLineNumbersPastCommentsAndBlankLines)
{
    const ParsedScript parsed = parse_script("# header\n\nweight 5\n   \n  # note\nwait 100\nloop\n");
    ASSERT_FALSE(parsed.error);
    ASSERT_EQ(parsed.steps.size(), 3u);
    EXPECT_EQ(parsed.steps[0].line, 3);
    EXPECT_EQ(parsed.steps[1].line, 6);
    EXPECT_EQ(parsed.steps[2].kind, Kind::loop);
    EXPECT_EQ(parsed.steps[2].line, 7);
}

// The message is a fragment to be found in the error, not its full text.
struct BadScript {
    const char* text;
    int line;
    const char* message;
};

TEST(ScriptParse, ErrorsNameTheLineAndTheFault)
{
    const BadScript cases[] = {
        {"jump 3", 1, "unknown command \"jump\""},
        {"Weight 3", 1, "unknown command \"Weight\""},
        {"weight", 1, "weight takes 1 number, not 0"},
        {"weight 1 2", 1, "weight takes 1 number, not 2"},
        {"ramp 0 10", 1, "ramp takes 3 numbers, not 2"},
        {"flood 30", 1, "flood takes 2 numbers, not 1"},
        {"hangup now", 1, "hangup takes 0 numbers, not 1"},
        {"# header\n\nwait abc", 3, "\"abc\" is not a number"},
        {"wait 10x", 1, "\"10x\" is not a number"},
        {"wait +10", 1, "\"+10\" is not a number"},
        {"weight 2147483648", 1, "out of range"},
        {"weight 99999999999999999999", 1, "out of range"},
        {"wait -5", 1, "out of range"},
        {"garbage 0", 1, "out of range"},
        {"flood 0 9600", 1, "out of range"},
        {"flood 5 9", 1, "out of range"},
        {"raw", 1, "raw takes bytes in hex"},
        {"raw 4", 1, "\"4\" is not a byte in hex"},
        {"raw 47 zz", 1, "\"zz\" is not a byte in hex"},
        {"weight 1\nloop", 2, "without a pause"},
        {"wait 0\nsplit 100\nloop", 3, "without a pause"},
        {"wait 10\nloop\nwait 5", 3, "never reached after the loop on line 2"},
        {"weight 1\nweight 2\nbad", 3, "unknown command"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ParsedScript parsed = parse_script(c.text);
        ASSERT_TRUE(parsed.error);
        EXPECT_EQ(parsed.error->line, c.line);
        EXPECT_NE(parsed.error->message.find(c.message), std::string::npos) << parsed.error->message;
        // Searching backwards from position 0 can match only at the start, so this tests for the
        // prefix "line N: ".
        EXPECT_EQ(parsed.error->text().rfind("line " + std::to_string(c.line) + ": ", 0), 0u);
        // An error discards the good steps too: in the last row two valid weights come before the
        // bad line.
        EXPECT_TRUE(parsed.steps.empty());
    }
}

TEST(ScriptParse, DemoCoversTheReadingsItPromisesAndLoops)
{
    const ParsedScript demo = parse_script(demo_script());
    ASSERT_FALSE(demo.error) << demo.error->text();
    ASSERT_FALSE(demo.steps.empty());
    EXPECT_EQ(demo.steps.back().kind, Kind::loop);

    // Kept in script order, with a ramp's start before its target, because the last check asks
    // what comes after the large reading.
    std::vector<std::int32_t> weights;
    for (const auto& s : demo.steps) {
        if (s.kind == Kind::weight || s.kind == Kind::ramp)
            weights.push_back(s.weight);
        if (s.kind == Kind::ramp)
            weights.push_back(s.target);
    }
    const auto negative = std::find_if(weights.begin(), weights.end(), [](auto w) { return w < 0; });
    const auto large = std::find_if(weights.begin(), weights.end(), [](auto w) { return w > 99999; });
    // Both searches must have succeeded before the range that starts at large is searched.
    ASSERT_NE(negative, weights.end());
    ASSERT_NE(large, weights.end());
    // The range begins with the large reading itself, which is above 99999 and cannot match, so
    // only a later one can satisfy this.
    EXPECT_TRUE(std::any_of(large, weights.end(), [](auto w) { return w >= 0 && w < 100; }))
        << "back to small values after the large one";
}

// ------------------------------------------------------------- simulator

class SimulatorTest : public ::testing::Test {
protected:
    // Declared before slave because members are built in this order: the device must exist before
    // its path is opened. Destruction runs the other way, so the slave is closed first.
    ScaleSimulator sim;
    Slave slave{sim.device_path()};

    // A fatal failure in SetUp keeps the test body from running on a slave that did not open.
    void SetUp() override { ASSERT_GE(slave.fd(), 0) << sim.device_path(); }

    // Polls as the program does and returns the reply frame.
    Bytes poll_reading()
    {
        // Taken before the poll is written. Read afterwards, the count might already include the
        // new reply, and the wait would be for one that never comes.
        const std::size_t replies = sim.reply_times().size();
        slave.write_each(bytes_of("GW"));
        // EXPECT and not ASSERT, since ASSERT can only be used in functions that return void.
        EXPECT_TRUE(sim.wait_for_replies(replies + 1, kPatience));
        return slave.read_exactly(6);
    }
};

struct FrameCase {
    std::int32_t weight;
    Bytes frame;
};

// A frame is "GW", a sign byte (0x2B for plus, 0x2D for minus) and the magnitude in three bytes,
// highest first: 258 is 0x000102 and -1234 is minus 0x0004D2. Three bytes end at 16777215, and
// larger magnitudes are sent as FF FF FF. INT32_MIN is among the rows because its magnitude does
// not fit a signed 32-bit integer.
TEST_F(SimulatorTest, AnswersEachPollWithTheFrameOfTheWeight)
{
    const FrameCase cases[] = {
        {0, {0x47, 0x57, 0x2B, 0x00, 0x00, 0x00}},         {258, {0x47, 0x57, 0x2B, 0x00, 0x01, 0x02}},
        {-1234, {0x47, 0x57, 0x2D, 0x00, 0x04, 0xD2}},     {99999, {0x47, 0x57, 0x2B, 0x01, 0x86, 0x9F}},
        {100000, {0x47, 0x57, 0x2B, 0x01, 0x86, 0xA0}},    {8388608, {0x47, 0x57, 0x2B, 0x80, 0x00, 0x00}},
        {16777215, {0x47, 0x57, 0x2B, 0xFF, 0xFF, 0xFF}},  {16777216, {0x47, 0x57, 0x2B, 0xFF, 0xFF, 0xFF}},
        {-16777216, {0x47, 0x57, 0x2D, 0xFF, 0xFF, 0xFF}}, {INT32_MIN, {0x47, 0x57, 0x2D, 0xFF, 0xFF, 0xFF}},
        {-1, {0x47, 0x57, 0x2D, 0x00, 0x00, 0x01}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.weight);
        sim.set_weight(c.weight);
        EXPECT_EQ(poll_reading(), c.frame);
    }
    // One poll was sent per row, so a different number means a poll was missed or counted twice.
    EXPECT_EQ(sim.count_of(ScaleCommand::poll), std::size(cases));
    EXPECT_EQ(sim.poll_times().size(), std::size(cases));
    EXPECT_EQ(slave.waiting(), 0);
}

TEST_F(SimulatorTest, FindsThePollAnywhereInTheStreamAndRecordsEveryByte)
{
    sim.set_weight(7);
    // "G" "x" "W" is no poll, nor is "W" "G"; the final "G" "W" is.
    const Bytes sent = bytes_of("GxWqWGGW");
    slave.write_each(sent);
    // Only the last two bytes make a poll, so once its reply is out the earlier bytes have been
    // received too, and the record below can be compared without another wait.
    ASSERT_TRUE(sim.wait_for_replies(1, kPatience));
    EXPECT_EQ(slave.read_exactly(6), (Bytes{0x47, 0x57, 0x2B, 0x00, 0x00, 0x07}));
    EXPECT_EQ(slave.waiting(), 0) << "a second reply";
    EXPECT_EQ(sim.count_of(ScaleCommand::poll), 1u);

    Bytes recorded;
    for (const auto& r : sim.received())
        recorded.push_back(r.byte);
    // Bytes that belong to no command are recorded as well, in the order they were sent.
    EXPECT_EQ(recorded, sent);
    const auto received = sim.received();
    // Two bytes with the same time still count as sorted, so bytes that arrive together pass.
    EXPECT_TRUE(std::is_sorted(received.begin(), received.end(),
                               [](const auto& a, const auto& b) { return a.time < b.time; }));
}

// The weight is used only by the "weight" action; the other rows leave it at 0.
struct TareStep {
    const char* action;  // "weight", "tare", "zero" or raw bytes to write
    std::int32_t weight;
    // Wider than weight because the difference between two 32-bit weights may need more than 32
    // bits.
    std::int64_t shown;
};

TEST_F(SimulatorTest, TareAndZeroMoveWhatIsShown)
{
    // Each row builds on the state left by those before it. Tare at 1000 makes 1500 show 500 and
    // 400 show -600. Zero at 400 then makes 400 the new reference, so 1400 shows 1000. After the
    // tare at 1400, 1500 shows 100, and after the zero at 1500, a load of 300 shows -1200.
    const TareStep steps[] = {
        {"weight", 1000, 1000}, {"tare", 0, 0},         {"weight", 1500, 500},
        {"weight", 400, -600},  {"zero", 0, 0},  // zero also drops the tare
        {"weight", 1400, 1000}, {"tare", 0, 0},         {"T\r", 0, 0},  // no line feed: not a tare
        {"weight", 1500, 100},  {"Z\n", 0, 100},  // no carriage return: not a zero
        {"zero", 0, 0},         {"weight", 300, -1200},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.action) + " " + std::to_string(s.weight));
        const std::string action = s.action;
        if (action == "weight")
            sim.set_weight(s.weight);
        else if (action == "tare")
            slave.write_each({0x54, 0x0D, 0x0A});
        else if (action == "zero")
            slave.write_each({0x5A, 0x0D, 0x0A});
        else
            slave.write_each(bytes_of(action));

        // The poll does two jobs. Its reply shows that the command written before it has been
        // handled, and its "G" breaks off the unfinished "T\r" so that no later byte can complete
        // it.
        const Bytes frame = poll_reading();
        ASSERT_EQ(frame.size(), 6u);
        // The bytes are promoted to int before the shift, and three of them give at most 16777215,
        // so nothing overflows.
        const std::int64_t magnitude = frame[3] << 16 | frame[4] << 8 | frame[5];
        EXPECT_EQ(frame[2] == 0x2D ? -magnitude : magnitude, s.shown);
        EXPECT_EQ(sim.displayed_weight(), s.shown);
    }
    // Only the complete sequences count; "T\r" and "Z\n" add nothing.
    EXPECT_EQ(sim.count_of(ScaleCommand::tare), 2u);
    EXPECT_EQ(sim.count_of(ScaleCommand::zero), 2u);
    EXPECT_EQ(slave.waiting(), 0) << "tare and zero are not answered";
}

TEST_F(SimulatorTest, RawRepliesAndUnsolicitedBytesGoOutAsGiven)
{
    sim.set_raw_reply(Bytes{0x67, 0x77, 0x00});
    // Not sent through poll_reading(), which would wait for six bytes while the raw reply has
    // three.
    slave.write_each(bytes_of("GW"));
    ASSERT_TRUE(sim.wait_for_replies(1, kPatience));
    EXPECT_EQ(slave.read_exactly(3), (Bytes{0x67, 0x77, 0x00}));

    // Goes out without a poll. A terminal in line mode would hold back the two bytes after 0x0A
    // until the next newline, so this also shows that the line is raw.
    sim.send_bytes({0x0A, 0xFF, 0x47});
    EXPECT_EQ(slave.read_exactly(3), (Bytes{0x0A, 0xFF, 0x47}));

    // With no raw reply set, polls are answered with the frame of the weight again.
    sim.set_raw_reply(std::nullopt);
    sim.set_weight(5);
    EXPECT_EQ(poll_reading(), (Bytes{0x47, 0x57, 0x2B, 0x00, 0x00, 0x05}));
    EXPECT_EQ(slave.waiting(), 0);
}

TEST_F(SimulatorTest, SilentScaleIgnoresPollsUntilItSpeaksAgain)
{
    sim.set_silent(true);
    slave.write_each(bytes_of("GW"));
    // A poll is counted even while the scale is silent. Waiting for the count makes sure the first
    // poll was handled during the silence; otherwise it could be taken up after set_silent(false)
    // and be answered.
    ASSERT_TRUE(sim.wait_for_count(ScaleCommand::poll, 1, kPatience));
    sim.set_silent(false);
    sim.set_weight(3);
    // Only the second poll is answered, so exactly one frame arrives.
    EXPECT_EQ(poll_reading(), (Bytes{0x47, 0x57, 0x2B, 0x00, 0x00, 0x03}));
    EXPECT_EQ(slave.waiting(), 0);
    EXPECT_EQ(sim.reply_times().size(), 1u);
}

TEST_F(SimulatorTest, SplitReplyArrivesInTwoWritesWithTheGapBetween)
{
    constexpr auto gap = 300ms;
    sim.set_split(gap);
    sim.set_weight(258);
    slave.write_each(bytes_of("GW"));

    pollfd p{slave.fd(), POLLIN, 0};
    // Waits for the first bytes only. read_exactly() would gather both halves and hide the gap
    // between them.
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    std::uint8_t buffer[8];
    const ssize_t got = ::read(slave.fd(), buffer, sizeof buffer);  // whatever is there now
    // Taken after the read, so if it lies before the time of the second write, the read cannot
    // have held any of the second half.
    const auto first_read_done = ScaleSimulator::Clock::now();
    ASSERT_GT(got, 0);
    const Bytes first(buffer, buffer + got);

    // The reply counts as sent only once its last part is out, so both writes are in the record by
    // now.
    ASSERT_TRUE(sim.wait_for_replies(1, kPatience));
    const auto sent = sim.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bytes, (Bytes{0x47, 0x57, 0x2B}));
    EXPECT_FALSE(sent[0].ends_reply);
    EXPECT_EQ(sent[1].bytes, (Bytes{0x00, 0x01, 0x02}));
    EXPECT_TRUE(sent[1].ends_reply);
    EXPECT_GE(sent[1].time - sent[0].time, gap);
    // On a busy machine the reader may wake only after both writes; the first read then proves
    // nothing and the check is passed over.
    if (first_read_done < sent[1].time) {
        EXPECT_EQ(first, sent[0].bytes) << "the reader saw the first part alone";
    }

    Bytes all = first;
    // If the first read already took the whole frame, this asks for 0 bytes and returns at once.
    const Bytes tail = slave.read_exactly(6 - first.size());
    all.insert(all.end(), tail.begin(), tail.end());
    EXPECT_EQ(all, (Bytes{0x47, 0x57, 0x2B, 0x00, 0x01, 0x02}));

    sim.set_split(0ms);
    EXPECT_EQ(poll_reading().size(), 6u);
    // Two writes for the split reply and one for this poll make 3.
    EXPECT_EQ(sim.sent().size(), 3u) << "one write once the split is off";
}

TEST_F(SimulatorTest, LateReplyGoesOutAfterTheDelay)
{
    constexpr auto delay = 250ms;
    sim.set_reply_delay(delay);
    sim.set_weight(-9);
    EXPECT_EQ(poll_reading(), (Bytes{0x47, 0x57, 0x2D, 0x00, 0x00, 0x09}));
    ASSERT_EQ(sim.poll_times().size(), 1u);
    ASSERT_EQ(sim.reply_times().size(), 1u);
    // Only the lower bound is checked, since scheduling can add any amount to the delay.
    EXPECT_GE(sim.reply_times()[0] - sim.poll_times()[0], delay);
}

TEST_F(SimulatorTest, FloodSendsNoMoreThanItsRate)
{
    constexpr std::uint32_t rate = 20000;
    constexpr auto duration = 300ms;
    sim.flood(duration, rate);
    // The flood runs in the background, so its end has to be awaited before the writes are added
    // up.
    ASSERT_TRUE(sim.wait_for([&] { return !sim.flooding(); }, kPatience));

    std::size_t total = 0;
    for (const auto& chunk : sim.sent()) {
        EXPECT_FALSE(chunk.ends_reply);
        total += chunk.bytes.size();
    }
    EXPECT_GT(total, 0u);
    // 20000 bytes per second over 300 ms allow at most 6000 bytes.
    EXPECT_LE(total, rate * 300 / 1000);
    // The slave has read nothing so far, so the flood had to wait in the pty without loss; the
    // read below then fetches the same number of bytes.
    EXPECT_EQ(sim.dropped_bytes(), 0u);
    EXPECT_EQ(slave.read_exactly(total).size(), total);
}

TEST(SimulatorHangUp, OpenSlaveSeesTheHangUpAndTheLinkFollowsTheNewDevice)
{
    const std::string link = temp_link_path("scale-sim-link");
    ScaleSimulator::Options options;
    options.link_path = link;
    ScaleSimulator sim(options);
    EXPECT_EQ(std::filesystem::read_symlink(link), sim.device_path());

    Slave before(link);
    ASSERT_GE(before.fd(), 0);
    sim.hang_up();
    EXPECT_FALSE(sim.is_open());
    EXPECT_TRUE(sim.device_path().empty());
    EXPECT_FALSE(std::filesystem::is_symlink(link)) << "the device is gone while hung up";

    pollfd p{before.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    // Hang-up is reported in revents although only POLLIN was asked for.
    EXPECT_TRUE(p.revents & POLLHUP);
    const std::uint8_t g = 0x47;
    // Writing to a slave whose master has been closed fails with EIO, which is how a program
    // notices the loss when it writes.
    EXPECT_EQ(::write(before.fd(), &g, 1), -1);
    EXPECT_EQ(errno, EIO);

    sim.reopen();
    ASSERT_TRUE(sim.is_open());
    EXPECT_EQ(std::filesystem::read_symlink(link), sim.device_path());
    // The old descriptor remains tied to the device that was hung up, so a program has to open the
    // link again to reach the new one.
    Slave after(link);
    ASSERT_GE(after.fd(), 0);
    sim.set_weight(11);
    after.write_each(bytes_of("GW"));
    ASSERT_TRUE(sim.wait_for_replies(1, kPatience));
    EXPECT_EQ(after.read_exactly(6), (Bytes{0x47, 0x57, 0x2B, 0x00, 0x00, 0x0B}));
}

TEST(SimulatorLifetime, LeavesNoFdsAndNoLinkBehind)
{
    const std::string link = temp_link_path("scale-sim-leak");
    // Taken before the simulator exists. The inner block ends before the second count, so both
    // destructors have run by then.
    const int fds_before = open_fd_count();
    {
        ScaleSimulator::Options options;
        options.link_path = link;
        ScaleSimulator sim(options);
        Slave slave(sim.device_path());
        sim.hang_up();
        // Hanging up or reopening a second time in a row must neither leak a descriptor nor lose
        // the link.
        sim.hang_up();
        sim.reopen();
        sim.reopen();
        EXPECT_TRUE(std::filesystem::is_symlink(link));
    }
    EXPECT_EQ(open_fd_count(), fds_before);
    // symlink_status looks at the link itself. A plain exists() follows it and would report a
    // leftover link to a vanished device as absent.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

TEST(SimulatorLog, PrintsEachCommandWithItsBytes)
{
    char* text = nullptr;
    std::size_t size = 0;
    // The buffer and its size are valid only after the stream is flushed or closed, and the caller
    // must free the buffer. The simulator lives in an inner block so that it is gone before the
    // stream it writes to is closed.
    std::FILE* stream = ::open_memstream(&text, &size);
    ASSERT_NE(stream, nullptr);
    {
        ScaleSimulator::Options options;
        options.log = stream;
        ScaleSimulator sim(options);
        Slave slave(sim.device_path());
        sim.set_weight(1234);
        // A poll (47 57), a tare (54 0D 0A) and a byte that belongs to no command (01), six bytes
        // in all, which the wait below counts.
        slave.write_each({0x47, 0x57, 0x54, 0x0D, 0x0A, 0x01});
        ASSERT_TRUE(sim.wait_for([&] { return sim.received().size() == 6; }, kPatience));
        sim.note("hello");
    }
    std::fclose(stream);
    const std::string log(text, size);
    std::free(text);
    EXPECT_NE(log.find("47 57"), std::string::npos) << log;
    EXPECT_NE(log.find("poll, reply 1234"), std::string::npos) << log;
    EXPECT_NE(log.find("54 0D 0A"), std::string::npos) << log;
    EXPECT_NE(log.find("tare"), std::string::npos) << log;
    EXPECT_NE(log.find("01"), std::string::npos) << log;
    EXPECT_NE(log.find("not a command"), std::string::npos) << log;
    EXPECT_NE(log.find("hello"), std::string::npos) << log;
}

// The event lines with each time checked for its form and then left out,
// since no test can know it.
std::vector<std::string> events_without_times(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Each round takes the text up to the next newline and moves start just past it. Text after
    // the last newline is never taken, which the check at the end relies on.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        const std::size_t t = line.find(" t=");
        if (t == std::string::npos) {
            ADD_FAILURE() << "no time in: " << line;
            lines.push_back(line);
            continue;
        }
        // The search starts at t + 1 to pass the blank that opens " t=" and stops at the blank
        // after the time, if there is one.
        const std::size_t after = line.find_first_of(' ', t + 1);
        // If the time ends the line, after is npos; the length is then far too large and substr
        // cuts it at the end of the line.
        const std::string time = line.substr(t + 3, after - t - 3);
        // Requires at least one digit's place, a point and three decimals: in "1.500" the point is
        // fourth from the end.
        EXPECT_TRUE(time.size() >= 5 && time[time.size() - 4] == '.' &&
                    time.find_first_not_of("0123456789.") == std::string::npos)
            << line;
        // Removes the blank before the time but keeps the one after it, so "EVENT reply t=1.500
        // bytes=47" becomes "EVENT reply bytes=47".
        lines.push_back(line.erase(t, after == std::string::npos ? std::string::npos : after - t));
    }
    EXPECT_EQ(start, text.size()) << "the last line is cut off";
    return lines;
}

TEST(SimulatorEvents, OneLineForEachHappeningInItsFixedForm)
{
    const std::string link = temp_link_path("scale-sim-events");
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* stream = ::open_memstream(&text, &size);
    ASSERT_NE(stream, nullptr);
    std::string device;
    std::string reopened;
    {
        ScaleSimulator::Options options;
        options.link_path = link;
        options.events = stream;
        ScaleSimulator sim(options);
        // Kept outside the block because the path may differ after the reopen and the simulator is
        // gone when the lines are compared.
        device = sim.device_path();
        Slave slave(link);
        sim.set_weight(1234);
        slave.write_each(bytes_of("GW"));
        // The lines are compared in order, so each action waits until the one before it has had
        // its effect.
        ASSERT_EQ(slave.read_exactly(6).size(), 6u);
        slave.write_each({0x54, 0x0D, 0x0A, 0x01});
        ASSERT_TRUE(sim.wait_for([&] { return sim.received().size() == 6; }, kPatience));
        sim.send_bytes({0xAA, 0x0D});
        ASSERT_EQ(slave.read_exactly(2), (Bytes{0xAA, 0x0D}));
        sim.set_silent(true);
        slave.write_each({0x5A, 0x0D, 0x0A, 0x47, 0x57});
        // Poll, tare, zero and poll make 4. The silent scale still records the last two, and the
        // hang-up must not overtake them.
        ASSERT_TRUE(sim.wait_for([&] { return sim.commands().size() == 4; }, kPatience));
        sim.hang_up();
        sim.reopen();
        reopened = sim.device_path();
    }
    std::fclose(stream);
    const std::string events(text, size);
    std::free(text);
    // The second poll has no reply line because the scale was silent, and destroying the simulator
    // adds no line after the last "opened". The reply carries 1234 as 0x0004D2.
    EXPECT_EQ(events_without_times(events),
              (std::vector<std::string>{
                  "EVENT opened device=" + device + " link=" + link,
                  "EVENT command name=poll bytes=4757",
                  "EVENT reply bytes=47572B0004D2 weight=1234",
                  "EVENT command name=tare bytes=540D0A",
                  "EVENT stray bytes=01",
                  "EVENT sent bytes=AA0D",
                  "EVENT command name=zero bytes=5A0D0A",
                  "EVENT command name=poll bytes=4757",
                  "EVENT hung-up",
                  "EVENT opened device=" + reopened + " link=" + link,
              }));
}

TEST(SimulatorEvents, ValuesKeepToOneWordAndReadBack)
{
    // Blanks, "%", "=", control bytes and bytes beyond ASCII become "%" and two hex digits, so a
    // value can neither split a line into extra words nor look like another key. Escaping works
    // byte by byte: the last row is one UTF-8 character and gives two escapes.
    const struct {
        std::string text;
        std::string value;
    } cases[] = {
        {"/dev/pts/3", "/dev/pts/3"},
        {"", ""},
        {"link failed: No such file", "link%20failed:%20No%20such%20file"},
        {"50%=half", "50%25%3Dhalf"},
        {"a\tb\nc\x7F", "a%09b%0Ac%7F"},
        {"\xD0\x96", "%D0%96"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(event_value(c.text), c.value);
    }
    // The time is padded to three decimals, the fields keep the order given and the newline is
    // part of the result.
    EXPECT_EQ(event_line("reopen-failed", 1.5, {{"error", "no pty"}, {"n", "2"}}),
              "EVENT reopen-failed t=1.500 error=no%20pty n=2\n");
}

// ---------------------------------------------------------------- runner

class ScriptRunTest : public SimulatorTest {
protected:
    // A member, so that a test can raise it while run() is busy on another thread.
    StopFlag stop;

    void run(std::string_view text)
    {
        const ParsedScript script = parse_script(text);
        ASSERT_FALSE(script.error) << script.error->text();
        // Returns only when the script has ended or been stopped; tests that act during a script
        // start run() through std::async.
        run_script(script.steps, sim, stop);
    }
};

TEST_F(ScriptRunTest, StepsActOnTheSimulator)
{
    run("weight -42\ngarbage 5\nraw 01 02\nsplit 0\nlate 0\n");
    EXPECT_EQ(sim.displayed_weight(), -42);
    // Read first, so that the garbage does not stand in front of the raw reply. Only the number of
    // bytes is checked, not their values.
    EXPECT_EQ(slave.read_exactly(5).size(), 5u);
    slave.write_each(bytes_of("GW"));
    ASSERT_TRUE(sim.wait_for_replies(1, kPatience));
    EXPECT_EQ(slave.read_exactly(2), (Bytes{0x01, 0x02}));

    // The simulator carries its state from one run() to the next, so the hang-up is still in force
    // when "reopen" runs.
    run("raw off\nhangup\n");
    EXPECT_FALSE(sim.is_open());
    run("reopen\n");
    EXPECT_TRUE(sim.is_open());
}

TEST_F(ScriptRunTest, RampMovesStepByStepToItsEnd)
{
    // Set to the ramp's start beforehand, so that a poll answered before the script thread gets
    // going reads 100 and not 0.
    sim.set_weight(100);
    auto script = std::async(std::launch::async, [&] { run("ramp 100 1100 400"); });
    std::vector<std::int64_t> seen;
    while (script.wait_for(0ms) != std::future_status::ready) {
        const Bytes frame = poll_reading();
        ASSERT_EQ(frame.size(), 6u);
        // The sign byte can be ignored because this ramp never goes below zero.
        seen.push_back(frame[3] << 16 | frame[4] << 8 | frame[5]);
    }
    script.get();
    // Adds the end value, which the last poll may have missed, and makes sure seen is not empty
    // even if the ramp was over before the first poll.
    seen.push_back(sim.displayed_weight());
    // Equal neighbours are allowed, since polls may come faster than the ramp's steps.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_GE(seen.front(), 100);
    EXPECT_EQ(seen.back(), 1100);
}

TEST_F(ScriptRunTest, StopEndsALoopingScript)
{
    // The wait of 60 s is longer than kPatience, so the script can finish in time only if the stop
    // interrupts the wait itself.
    auto script = std::async(std::launch::async, [&] { run("weight 5\nwait 60000\nloop"); });
    // Stop it while it waits, not before it starts.
    ASSERT_TRUE(sim.wait_for([&] { return sim.displayed_weight() == 5; }, kPatience));
    stop.request_stop();
    EXPECT_EQ(script.wait_for(kPatience), std::future_status::ready);
}

// ---------------------------------------------------------------- command

TEST(ScaleSimCommand, PrintsItsDeviceAnswersAndCleansUpOnSigterm)
{
    const std::string link = temp_link_path("scale-sim-cmd");
    int out[2];
    // Both ends close on exec. The copy that dup2 makes on stdout does not inherit the flag, so it
    // alone survives in the child.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child goes straight to exec. If that fails, _exit ends it without running the remaining
    // tests or flushing buffers copied from the parent.
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::execl(SCALE_SIM_COMMAND, "scale-sim", "--link", link.c_str(), "--quiet", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    // The stream takes over out[0], so fclose closes it. The parent's write end is already closed,
    // so a child that dies early gives end of file here instead of a read that never returns.
    std::FILE* stdout_of_child = ::fdopen(out[0], "r");
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, stdout_of_child), nullptr);
    const std::string device_line = line;
    ASSERT_EQ(device_line.rfind("device: /dev/pts/", 0), 0u) << device_line;
    ASSERT_NE(std::fgets(line, sizeof line, stdout_of_child), nullptr);
    EXPECT_EQ(std::string(line), "link: " + link + "\n");

    {
        Slave slave(link);
        ASSERT_GE(slave.fd(), 0);
        // "device: " is 8 characters long, so substr(8) leaves the path with its newline, which is
        // why one is added to the link's target.
        EXPECT_EQ(std::filesystem::read_symlink(link).string() + "\n", device_line.substr(8));
        slave.write_each(bytes_of("GW"));
        const Bytes frame = slave.read_exactly(6);
        ASSERT_EQ(frame.size(), 6u);
        // Only the fixed start of the frame is checked, as the test sets no weight.
        EXPECT_EQ(frame[0], 0x47);
        EXPECT_EQ(frame[1], 0x57);
    }

    ::kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::fclose(stdout_of_child);
    // True only for a normal exit, so a child killed outright by SIGTERM, without its cleanup,
    // fails here.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

}  // namespace

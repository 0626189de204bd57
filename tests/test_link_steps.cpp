// SPDX-License-Identifier: GPL-3.0-or-later
// Connect, disconnect, the commands and the receive handling without a
// window: a recorder plays the window, the simulated scale on a
// pseudo-terminal is the far end, and the test's own thread plays the UI
// thread, running the port's notifications when it says so.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "link/guarded_step.h"
#include "link/line_params.h"
#include "link/scale_link.h"
#include "manual_dispatcher.h"
#include "recording_view.h"
#include "scale_sim/simulator.h"
#include "serial/uucp_lock.h"

namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

// Drives ScaleLink through connecting, losing the line, sending commands and showing weights, and
// compares the calls it makes on its view. A toggle reads the view's texts into the port's
// parameters and opens the port, or closes it when the link is connected; replies and errors from
// the port wait in the manual dispatcher until the test runs them, then reach receive or report.
// Recorded calls carry the state at that moment in brackets, so the expected lists pin the order
// of steps as well as their text. The last tests call show_reading on its own.
const std::string kBusyBox = "message box Избраният COM порт за везна 1 се използува от друга програма!";

class LinkSteps : public ::testing::Test {
protected:
    // Declaration order matters: the port takes its dispatcher from ui, the link takes view and
    // port, and device asks sim for its path, so what is used must be declared first.
    ScaleSimulator sim;
    ManualDispatcher ui;
    SerialPort port{ui.dispatcher()};
    RecordingView view;
    ScaleLink link{view, port};
    std::string device = sim.device_path();

    void SetUp() override
    {
        view.text(LineBox::port) = device;
        // Where the port and the flag stand at each call of the view.
        view.moment = [this] {
            // Port and flag are told apart because they change at different steps: "[open]" during
            // the connect status, "[closed, connected]" after an exit close.
            return std::string(port.connected() ? "open" : "closed") + (link.port_open() ? ", connected" : "");
        };
        port.set_events({[this](int count) { link.receive(count, ","); },
                         [this](std::exception_ptr error) { link.report(error); }});
    }

    void connect()
    {
        link.toggle();
        ASSERT_TRUE(link.port_open()) << (view.calls.empty() ? "" : view.calls.back());
        view.calls.clear();
    }
};

TEST_F(LinkSteps, ConnectOpensThenShowsOpenLocksAndPolls)
{
    // The view holds its texts as port, speed, parity, data bits, stop bits, while LineTexts puts
    // stop bits before data bits. The distinct values 7 and 2 would expose a swap.
    view.texts = {device, "19200", "Even", "7", "2"};
    link.toggle();
    // The status is shown with the port open but the flag still unset; the flag must be set before
    // locking and starting the timer.
    EXPECT_EQ(
        view.calls,
        (Calls{"status " + device + " is OPEN [open]", "lock [open, connected]", "timer on [open, connected]"}));
    EXPECT_TRUE(link.port_open());
    EXPECT_EQ(port.params.DeviceName, device);
    EXPECT_EQ(port.params.Baudrate, Baud::br19200);
    EXPECT_EQ(port.params.Parity, ParityMode::paEven);
    EXPECT_EQ(port.params.Databits, DataBitCount::db7);
    EXPECT_EQ(port.params.Stopbits, StopBitCount::sb2);
}

TEST_F(LinkSteps, DisconnectShowsClosedThenClosesUnlocksAndStops)
{
    connect();
    const auto started = std::chrono::steady_clock::now();
    link.toggle();
    const auto took = std::chrono::steady_clock::now() - started;
    // Status comes first, while port and flag are still up; unlocking and stopping the timer wait
    // until both are down.
    EXPECT_EQ(
        view.calls,
        (Calls{"status " + device + " is CLOSED [open, connected]", "unlock [closed]", "timer off [closed]"}));
    EXPECT_FALSE(link.port_open());
    EXPECT_GE(took, 40ms) << "a pause before the status text and one after the close";

    // The close released the device for the next probe.
    view.calls.clear();
    link.toggle();
    EXPECT_TRUE(link.port_open()) << ::testing::PrintToString(view.calls);
}

// Where the port opens without a lock file, the third panel says so while
// connected; a port with its lock file leaves the panel empty.
TEST_F(LinkSteps, TheThirdPanelTellsOfAMissingLockFileWhileConnected)
{
    const struct {
        const char* lock_folder;
        const char* while_connected;
    } cases[] = {
        {"/run/lock", ""},
        {"/nonexistent/lock-folder", "No lock file"},
        {"/run/lock", ""},  // and the warning of the one before is gone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lock_folder);
        set_uucp_lock_folder(c.lock_folder);
        link.toggle();
        // Put back before the assertion, which would leave the test on failure and keep the bad
        // folder for later ones.
        set_uucp_lock_folder("/run/lock");
        ASSERT_TRUE(link.port_open()) << ::testing::PrintToString(view.calls);
        EXPECT_EQ(view.lock_text, c.while_connected);
        link.toggle();
        ASSERT_FALSE(link.port_open());
        EXPECT_EQ(view.lock_text, "") << "cleared at Disconnect";
    }
}

TEST_F(LinkSteps, AnEmptyTextLeavesEitherStateAlone)
{
    for (const bool connected : {false, true}) {
        if (connected)
            connect();
        // One empty text blocks the toggle in both directions, so even a connected link stays
        // connected. The connection made at the start of the second pass therefore serves all the
        // boxes.
        for (const LineBox box : kLineBoxes) {
            const std::string kept = view.text(box);
            view.text(box).clear();
            view.calls.clear();
            link.toggle();
            EXPECT_EQ(view.calls, Calls{}) << "box " << static_cast<int>(box) << ", connected " << connected;
            EXPECT_EQ(link.port_open(), connected);
            EXPECT_EQ(port.connected(), connected);
            view.text(box) = kept;
        }
    }
}

TEST_F(LinkSteps, ABusyPortIsSaidInTheMessageBoxAndLeavesTheLinkClosed)
{
    // This second port keeps the device occupied until the test ends; its dispatcher drops the
    // notifications because nothing here needs them.
    SerialPort holder{[](std::function<void()>) {}};
    holder.params.DeviceName = device;
    holder.open();
    // All three causes must give the same box. The "COM%d" row checks that a name is carried
    // through as plain text and not treated as a format.
    const struct {
        const char* why;
        std::string port;
    } cases[] = {
        {"held by another program", device},
        {"no such device", "/nonexistent/ttyScale"},
        {"a name with %d", "COM%d"},
    };
    for (const auto& c : cases) {
        view.text(LineBox::port) = c.port;
        view.calls.clear();
        link.toggle();
        EXPECT_EQ(view.calls,
                  (Calls{kBusyBox + " [closed]", "status " + c.port + " is CLOSED [closed]", "unlock [closed]",
                         "timer off [closed]"}))
            << c.why;
        EXPECT_FALSE(link.port_open()) << c.why;
        EXPECT_EQ(port.params.DeviceName, c.port) << c.why;
    }
}

TEST_F(LinkSteps, ATextNotAcceptedEndsConnectWithoutAWord)
{
    // "1234" and "-9600" are numbers but not known rates, so they end quietly, unlike a speed that
    // does not convert.
    const struct {
        LineBox box;
        const char* text;
    } cases[] = {
        {LineBox::speed, "1234"},   {LineBox::speed, "-9600"}, {LineBox::parity, "none"},
        {LineBox::parity, " None"}, {LineBox::data_bits, "9"}, {LineBox::stop_bits, "3"},
    };
    for (const auto& c : cases) {
        const std::string kept = view.text(c.box);
        view.text(c.box) = c.text;
        view.calls.clear();
        link.toggle();
        EXPECT_EQ(view.calls, Calls{}) << c.text;
        EXPECT_FALSE(link.port_open()) << c.text;
        EXPECT_FALSE(port.connected()) << c.text;
        view.text(c.box) = kept;
    }
}

TEST_F(LinkSteps, ASpeedThatIsNoNumberGoesToTheErrorBox)
{
    view.text(LineBox::speed) = "fast";
    run_guarded(link, [&] { link.toggle(); });
    EXPECT_EQ(view.calls, Calls{"error box 'fast' is not a valid integer value [closed]"});
    EXPECT_FALSE(link.port_open());
    EXPECT_FALSE(port.connected());
}

TEST_F(LinkSteps, ALostDeviceDisconnectsAndIsReportedOnce)
{
    connect();
    sim.hang_up();
    ASSERT_TRUE(ui.wait_for(1));
    // Running on until 300 ms pass without work gives a second report the time to appear, which
    // the count of four calls would catch.
    ui.run_until_quiet(300ms);
    ASSERT_EQ(view.calls.size(), 4u) << ::testing::PrintToString(view.calls);
    EXPECT_EQ(view.calls[0], "status " + device + " is CLOSED [open, connected]");
    EXPECT_EQ(view.calls[1], "unlock [closed]");
    EXPECT_EQ(view.calls[2], "timer off [closed]");
    EXPECT_EQ(view.count_starting("error box "), 1u);
    EXPECT_FALSE(link.port_open());

    // The poll that falls due next sends nothing and says nothing.
    view.calls.clear();
    run_guarded(link, [&] { link.poll(); });
    EXPECT_EQ(view.calls, Calls{});

    sim.reopen();
    view.text(LineBox::port) = sim.device_path();
    connect();
}

TEST_F(LinkSteps, OtherErrorsShowTheirBoxAndKeepTheLink)
{
    connect();
    // A SerialError does not by itself mean a lost device: this write error with code 5 leaves the
    // link up. The int 42 is a thrown value that is no std::exception, so it has no message to
    // show.
    const struct {
        std::exception_ptr error;
        std::string box;
    } cases[] = {
        {std::make_exception_ptr(SerialError("Write error (5), Input/output error", 5)),
         "error box Write error (5), Input/output error [open, connected]"},
        {std::make_exception_ptr(std::runtime_error("Unable to write to x.ini")),
         "error box Unable to write to x.ini [open, connected]"},
        {std::make_exception_ptr(42), "error box Unexpected error [open, connected]"},
    };
    for (const auto& c : cases) {
        view.calls.clear();
        link.report(c.error);
        EXPECT_EQ(view.calls, Calls{c.box});
        EXPECT_TRUE(link.port_open());
    }
}

TEST_F(LinkSteps, DisconnectAfterExitClosedThePort)
{
    connect();
    link.close_for_exit();  // File, Exit closes the port first
    EXPECT_FALSE(port.connected());
    // The exit close left the flag set, so this toggle takes the disconnect path and must cope
    // with a port already closed.
    link.toggle();
    EXPECT_EQ(
        view.calls,
        (Calls{"status " + device + " is CLOSED [closed, connected]", "unlock [closed]", "timer off [closed]"}));
    EXPECT_FALSE(link.port_open());
}

TEST_F(LinkSteps, CommandsGoOutOnlyWhileConnected)
{
    // The port is open but the link does not count itself connected: the
    // flag alone decides, as it does while a disconnect is under way.
    port.params.DeviceName = device;
    port.open();
    link.poll();
    link.tare();
    link.zero();
    // Absence can be checked only after a wait: bytes sent by mistake get 200 ms to arrive.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(sim.received().empty());

    port.close();
    connect();
    link.poll();
    link.tare();
    link.zero();
    ASSERT_TRUE(sim.wait_for([&] { return sim.received().size() >= 8; }, 5s));
    std::vector<std::uint8_t> bytes;
    for (const auto& received : sim.received())
        bytes.push_back(received.byte);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{'G', 'W', 'T', '\r', '\n', 'Z', '\r', '\n'}));
}

TEST_F(LinkSteps, AReplyReachesTheWeightBox)
{
    connect();
    const struct {
        std::int32_t weight;
        const char* shown;
    } cases[] = {{258, "258,0"}, {-1234, "-1234,0"}, {0, "0,0"}, {16777215, "1,6777E7"}};
    for (const auto& c : cases) {
        sim.set_weight(c.weight);
        // Cleared before the poll so that the wait below counts this row's reply and not an
        // earlier one.
        sim.clear_logs();
        link.poll();
        ASSERT_TRUE(sim.wait_for_replies(1, 5s)) << c.weight;
        ASSERT_TRUE(ui.wait_for(1)) << c.weight;
        ui.run_until_quiet(100ms);
        EXPECT_EQ(view.weight, c.shown);
    }
    EXPECT_EQ(view.count_starting("error box"), 0u);
}

class FailingBox : public WeightView {
public:
    std::string text = "before";
    int sets_allowed = 0;
    std::string weight_text() const override { return text; }
    void set_weight_text(const std::string& shown) override
    {
        // Tests the count before lowering it: with 1, the first set passes and leaves 0, and the
        // second throws. The text is assigned after the check, so a failed set changes nothing.
        if (sets_allowed-- <= 0)
            throw std::runtime_error("box failed");
        text = shown;
    }
};

TEST(ShowReading, TheSignGoesBeforeTheTextTheBoxHolds)
{
    RecordingView box;
    // The sign is a separate flag, so a negative zero shows as "-0.0". Large values keep five
    // significant digits: 100005 becomes 1.0001E5.
    const struct {
        Reading reading;
        const char* shown;
    } cases[] = {
        {{false, 0}, "0.0"},           {{true, 0}, "-0.0"},
        {{true, 1234}, "-1234.0"},     {{false, 16777215}, "1.6777E7"},
        {{true, 100005}, "-1.0001E5"},
    };
    for (const auto& c : cases) {
        show_reading(box, c.reading, ".");
        EXPECT_EQ(box.weight, c.shown);
    }
}

TEST(ShowReading, ABoxThatFailsKeepsWhatItHeldThen)
{
    FailingBox box;
    EXPECT_THROW(show_reading(box, {true, 7}, "."), std::runtime_error);
    EXPECT_EQ(box.text, "before");

    box.sets_allowed = 1;  // the weight text goes in, the sign does not
    EXPECT_THROW(show_reading(box, {true, 7}, "."), std::runtime_error);
    // A negative reading takes two sets, first the bare weight and then the same text with its
    // sign. With the second refused, the box keeps 7.0 without the minus.
    EXPECT_EQ(box.text, "7.0");
}

}  // namespace

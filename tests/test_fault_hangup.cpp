// SPDX-License-Identifier: GPL-3.0-or-later
// The scale's line goes away while the window talks to it (an unplugged USB
// adapter): one error box, the window disconnected as Disconnect leaves it,
// nothing spinning afterwards, and Connect works again once the device is back.
#include <sys/syscall.h>
#include <unistd.h>

#include <QStatusBar>
#include <atomic>
#include <fstream>
#include <optional>
#include <thread>

#include "eventually.h"
#include "idle_loop.h"
#include "process_figures.h"
#include "serial/serial_faults.h"
#include "sim_fixture.h"

namespace {

using std::chrono::milliseconds;

const QString kHangUpText = "Read error (5), Input/output error.";

// The system call the thread is blocked in, from /proc: -1 when blocked
// outside one, -2 while it runs, nothing when the file cannot be read.
std::optional<long> blocking_syscall(long tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string first;
    if (!(in >> first))
        return std::nullopt;
    if (first == "running")
        return -2;
    return std::stol(first);
}

bool sleeping(long tid)
{
    const auto call = blocking_syscall(tid);
    return call == SYS_clock_nanosleep || call == SYS_nanosleep;
}

class HangUp : public ConnectedScale {
protected:
    void expect_disconnected()
    {
        EXPECT_FALSE(form->Port_open);
        EXPECT_EQ(form->StatusPanels[0]->text().toStdString(), port() + " is CLOSED");
        for (QWidget* control : form->line_controls())
            EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
        EXPECT_FALSE(form->Timer_UART->isActive());
        EXPECT_FALSE(form->Com_Port.connected());
    }

    // Right after a poll that gets no answer: no reply in flight and a whole
    // poll interval ahead, so the hang-up is the only news the window gets.
    void hang_up_between_polls()
    {
        sim.set_silent(true);
        ASSERT_TRUE(polls_reach(sim.count_of(ScaleCommand::poll) + 2));
        sim.hang_up();
    }

    void reconnect_and_read(std::int32_t weight)
    {
        sim.reopen();
        sim.set_silent(false);
        sim.set_weight(weight);
        connect();
        EXPECT_TRUE(weight_shows(QString::number(weight) + ".0"));
    }
};

TEST_F(HangUp, OneBoxThenDisconnectedQuietAndConnectableAgain)
{
    const long threads_disconnected = own_thread_count();
    sim.set_weight(610);
    connect();
    ASSERT_TRUE(weight_shows("610.0"));
    EXPECT_EQ(own_thread_count(), threads_disconnected + 1) << "the port's watcher runs";
    hang_up_between_polls();

    ASSERT_TRUE(wait_until([&] { return !boxes.boxes.empty(); }));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].kind, BoxKind::Error);
    EXPECT_EQ(boxes.boxes[0].caption, application_title());
    EXPECT_EQ(boxes.boxes[0].text, kHangUpText);
    expect_disconnected();
    EXPECT_EQ(form->Edit_weight->text(), "610.0") << "the last reading stays";

    // Nothing left spinning on a dead device: the idle window costs next to
    // no CPU, its watcher is gone, and no further box comes.
    const double cpu_before = cpu_seconds();
    idle_for(5000);
    const double cpu_used = cpu_seconds() - cpu_before;
    std::printf("[ figures  ] CPU time over 5 s idle after the hang-up: %.3f s\n", cpu_used);
    RecordProperty("idle_cpu_ms", static_cast<int>(cpu_used * 1000));
    EXPECT_LT(cpu_used, 0.5);
    EXPECT_EQ(own_thread_count(), threads_disconnected) << "the watcher thread ended";
    EXPECT_EQ(boxes.boxes.size(), 1u);

    reconnect_and_read(611);
    EXPECT_EQ(form->StatusPanels[0]->text().toStdString(), port() + " is OPEN");
    EXPECT_EQ(boxes.boxes.size(), 1u);
}

TEST_F(HangUp, AWatchThatFailsForAnotherReasonEndsTheSameWay)
{
    // The device is still there but nothing watches it any more: left
    // connected, the window would poll on and never show a reading again.
    sim.set_weight(640);
    inject_fault(FaultPoint::watch_wait, EBADF);
    connect();
    ASSERT_TRUE(wait_until([&] { return !boxes.boxes.empty(); }));
    pump_events(700);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].kind, BoxKind::Error);
    EXPECT_EQ(boxes.boxes[0].text, "Read error (9), Bad file descriptor.");
    expect_disconnected();

    connect();
    EXPECT_TRUE(weight_shows("640.0"));
    EXPECT_EQ(boxes.boxes.size(), 1u);
}

TEST_F(HangUp, RepeatedLossesEachGiveOneBox)
{
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        boxes.boxes.clear();
        reconnect_and_read(round);
        hang_up_between_polls();
        ASSERT_TRUE(wait_until([&] { return !boxes.boxes.empty(); }));
        pump_events(700);  // two more poll intervals: no second box
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, kHangUpText);
        expect_disconnected();
    }
}

TEST_F(HangUp, WhileAnotherErrorBoxIsOpenNoSecondBoxFollows)
{
    connect();
    ASSERT_TRUE(polls_reach(1));
    // A close whose settings cannot be written keeps an error box open; the
    // device goes while it is up and its modal loop runs.
    chmod(folder.path.c_str(), 0555);
    bool lost_while_open = false;
    boxes.while_open = [&] {
        if (lost_while_open)
            return;
        sim.hang_up();
        lost_while_open = wait_until([&] { return !form->Port_open; });
        pump_events(700);
    };
    form->close();
    chmod(folder.path.c_str(), 0755);
    boxes.while_open = nullptr;

    EXPECT_TRUE(lost_while_open) << "the loss was handled within the open box's loop";
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text.toStdString(), "Unable to write to " + ini + ".");
    EXPECT_TRUE(form->isVisible()) << "the failed close was abandoned";
    expect_disconnected();
    pump_events(700);
    EXPECT_EQ(boxes.boxes.size(), 1u) << "the loss is not shown after the other box closes";

    reconnect_and_read(612);
    disconnect();
    form->close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(boxes.boxes.size(), 1u);
}

TEST_F(HangUp, InTheReceivePauseTheNotificationFindsTheDeviceGone)
{
    sim.set_weight(620);
    connect();
    ASSERT_TRUE(weight_shows("620.0"));

    // The window thread idles in the dispatcher's poll; the only plain sleep
    // it takes while connected is the receive pause. Hang up inside it.
    const long ui_thread = static_cast<long>(::syscall(SYS_gettid));
    ASSERT_EQ(blocking_syscall(ui_thread), SYS_read) << "/proc/self/task/<tid>/syscall is readable";
    std::atomic<bool> hung_up{false};
    std::atomic<bool> give_up{false};
    std::thread scale_side([&] {
        bool in_pause = false;
        eventually([&] { return give_up || (in_pause = sleeping(ui_thread)); }, std::chrono::seconds(10),
                   std::chrono::microseconds(200));
        if (in_pause) {
            sim.hang_up();
            hung_up = true;
        }
    });
    const bool boxed = idle_until([&] { return !boxes.boxes.empty(); }, kGenerousMs);
    give_up = true;
    scale_side.join();
    ASSERT_TRUE(hung_up) << "no receive pause seen";
    ASSERT_TRUE(boxed);

    pump_events(700);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    // The read after the pause finds a hung-up tty and reads nothing; the
    // purge that follows is the call that fails. (Had the hang-up come after
    // the purge, the box would say "Read error", from the watcher.)
    EXPECT_EQ(boxes.boxes[0].text, "Error clearing buffers (5), Input/output error.");
    expect_disconnected();
    EXPECT_EQ(form->Edit_weight->text(), "620.0");

    reconnect_and_read(621);
    EXPECT_EQ(boxes.boxes.size(), 1u);
}

TEST_F(HangUp, DuringAFloodOneBoxAndDisconnected)
{
    connect();
    sim.flood(milliseconds(5000), 11520);
    pump_events(1000);
    ASSERT_TRUE(boxes.boxes.empty());
    sim.hang_up();
    ASSERT_TRUE(wait_until([&] { return !boxes.boxes.empty(); }));
    pump_events(700);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    // Which call meets the dead device first depends on where the flood
    // had the handler; all of them report the same loss.
    const QString text = boxes.boxes[0].text;
    std::printf("[ figures  ] box after a hang-up in a flood: %s\n", text.toStdString().c_str());
    EXPECT_TRUE(text == kHangUpText || text == "Error clearing buffers (5), Input/output error." ||
                text == "Error retrieving statistics (5), Input/output error." ||
                text == "Write error (5), Input/output error.")
        << text.toStdString();
    expect_disconnected();

    reconnect_and_read(630);
    EXPECT_EQ(boxes.boxes.size(), 1u);
}

}  // namespace

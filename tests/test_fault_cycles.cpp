// SPDX-License-Identifier: GPL-3.0-or-later
// Connect and Disconnect a thousand times with replies flowing: every open
// starts a watcher thread and takes descriptors, every close must give them
// all back, and no close may hang on a notification in flight.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "process_figures.h"
#include "sim_fixture.h"
#include "steady_qt_threads.h"

namespace {

constexpr int kCycles = 1000;
constexpr int kWarmUpCycles = 12;
constexpr long kRssMarginKb = 10 * 1024;
// Far beyond the ~60 s the cycles take; only a hang gets there.
constexpr auto kWatchdog = std::chrono::seconds(300);

// Ends the process with a message if the guarded work hangs, so a deadlock
// fails the run instead of stalling it.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock lock(mutex_);
              if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "watchdog: connect/disconnect cycles hung (cycle %d)\n", cycle.load());
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        thread_.join();
    }
    std::atomic<int> cycle{0};

private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread thread_;
};

class Cycles : public ConnectedScale {
protected:
    // One Connect, a poll, one Disconnect. Every fourth cycle waits for its
    // reading. The three between disconnect at once: their reply's
    // notification is still queued when the port closes and finds it closed,
    // and the reply waits on the line; the next Connect then shows the oldest
    // frame waiting, and purges the rest.
    void cycle(int i)
    {
        form->BitBtn2->click();
        ASSERT_TRUE(form->Port_open) << "cycle " << i << ": "
                                     << (boxes.boxes.empty() ? "" : boxes.boxes.back().text.toStdString());
        // The cycles poll by themselves. On a loaded machine a waiting cycle
        // can outlast the 333 ms period; the timer's poll would then put a
        // second reply on the line, one that the wait below counts for the
        // next cycle, and every later reply would be one cycle late.
        form->Timer_UART->stop();
        const bool waits = i % 4 == 0;
        if (waits && i > 0) {
            ASSERT_TRUE(weight_shows(QString::number(i - 3) + ".0"))
                << "cycle " << i << " shows " << form->Edit_weight->text().toStdString();
        }
        sim.set_weight(i);
        const std::size_t replies = sim.reply_times().size();
        form->Timer_UARTTimer();  // a tick now rather than in 333 ms
        // The reply is on the line before anything else happens (the test
        // thread blocks here, so no notification runs meanwhile): on a loaded
        // machine a late scale would otherwise answer with the next weight.
        ASSERT_TRUE(sim.wait_for_replies(replies + 1, std::chrono::milliseconds(kGenerousMs))) << "cycle " << i;
        if (waits) {
            ASSERT_TRUE(weight_shows(QString::number(i) + ".0"))
                << "cycle " << i << " shows " << form->Edit_weight->text().toStdString();
        }
        form->BitBtn2->click();
        ASSERT_FALSE(form->Port_open) << "cycle " << i;
        if (i % 100 == 0)
            sim.clear_logs();
    }
};

TEST_F(Cycles, AThousandConnectsAndDisconnectsLeaveNothingBehind)
{
    keep_qt_thread_pool_full();
    const ProcessFigures at_start;
    at_start.print("at start");
    Watchdog watchdog(kWatchdog);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kWarmUpCycles; ++i) {
        watchdog.cycle = i;
        ASSERT_NO_FATAL_FAILURE(cycle(i));
    }
    const ProcessFigures before;
    before.print("after warm-up cycles");
    for (int i = kWarmUpCycles; i < kCycles; ++i) {
        watchdog.cycle = i;
        ASSERT_NO_FATAL_FAILURE(cycle(i));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    pump_events(200);  // let any last notification of a closed port run out
    const ProcessFigures after;
    after.print("after 1000 cycles");
    print_fd_changes(before, after);
    std::printf("[ figures  ] %d cycles in %.1f s\n", kCycles, seconds);
    RecordProperty("fds_before", static_cast<int>(before.fds));
    RecordProperty("fds_after", static_cast<int>(after.fds));
    RecordProperty("threads_before", static_cast<int>(before.threads));
    RecordProperty("threads_after", static_cast<int>(after.threads));
    RecordProperty("rss_growth_kb", static_cast<int>(after.rss_kb - before.rss_kb));

    EXPECT_EQ(after.fds, before.fds);
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(after.all_threads, before.all_threads);
    if (kResidentSizeIsJudged) {
        EXPECT_LT(after.rss_kb - before.rss_kb, kRssMarginKb);
    }
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text.toStdString();
    EXPECT_TRUE(probe_exclusive_open(port())) << "the device was released";

    // And the link still works as on the first day.
    sim.set_weight(777);
    connect();
    EXPECT_TRUE(weight_shows("777.0"));
    EXPECT_TRUE(polls_reach(sim.count_of(ScaleCommand::poll) + 2));
}

}  // namespace

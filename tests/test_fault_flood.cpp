// SPDX-License-Identifier: GPL-3.0-or-later
// Random bytes at full line speed while the window polls: every notification
// is a 30 ms pause and a purge, yet an operator's click still gets through,
// memory stays put, and the first real frame after the flood is shown.
#include <QMouseEvent>
#include <algorithm>

#include "process_figures.h"
#include "sim_fixture.h"
#include "steady_qt_threads.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr auto kFloodTime = milliseconds(30000);
constexpr std::uint32_t kLineBytesPerSecond = 11520;  // 115200 bps, 10 bits a byte
constexpr long kRssMarginKb = 20 * 1024;
constexpr int kClickPatienceMs = 10000;

// A mouse click as the window system delivers it: queued behind whatever
// the event loop already has, notifications included.
void post_click(QPushButton* button)
{
    const QPointF centre = QRectF(button->rect()).center();
    const QPointF global = button->mapToGlobal(centre);
    QCoreApplication::postEvent(
        button,
        new QMouseEvent(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(
        button,
        new QMouseEvent(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

std::optional<Clock::time_point> tare_time(const ScaleSimulator& sim, std::size_t nth)
{
    std::size_t seen = 0;
    for (const auto& c : sim.commands())
        if (c.command == ScaleCommand::tare && ++seen == nth)
            return c.time;
    return std::nullopt;
}

using Flood = ConnectedScale;

TEST_F(Flood, TheWindowStaysResponsiveAndBoundedAndShowsTheNextFrame)
{
    keep_qt_thread_pool_full();
    sim.set_weight(0);
    connect();
    ASSERT_TRUE(weight_shows("0.0"));
    const ProcessFigures before;
    before.print("before the flood");

    sim.flood(kFloodTime, kLineBytesPerSecond);
    const auto flood_start = Clock::now();
    pump_events(3000);
    const ProcessFigures warm;
    warm.print("after 3 s of flood");

    // Clicks spread over the flood, each posted after a spell of pumping.
    std::vector<long> delays_ms;
    for (std::size_t click = 1; Clock::now() - flood_start < kFloodTime - milliseconds(6000); ++click) {
        const auto posted = Clock::now();
        post_click(form->Butt_tare);
        ASSERT_TRUE(wait_until([&] { return tare_time(sim, click).has_value(); }, kClickPatienceMs))
            << "click " << click << " did not reach the scale";
        const long delay = std::chrono::duration_cast<milliseconds>(*tare_time(sim, click) - posted).count();
        std::printf("[ figures  ] click %zu: Tare reached the scale %ld ms after the click\n", click, delay);
        delays_ms.push_back(delay);
        pump_events(4000);
    }
    ASSERT_GE(delays_ms.size(), 3u);
    RecordProperty("worst_click_delay_ms",
                   static_cast<int>(*std::max_element(delays_ms.begin(), delays_ms.end())));

    ASSERT_TRUE(wait_until([&] { return !sim.flooding(); }, 15000));
    const auto flood_seconds = std::chrono::duration<double>(Clock::now() - flood_start).count();
    std::size_t flooded = 0;
    for (const auto& chunk : sim.sent())
        if (!chunk.ends_reply)
            flooded += chunk.bytes.size();
    std::printf("[ figures  ] flood: %zu bytes in %.1f s, %zu dropped by the full line, %zu polls went out\n",
                flooded, flood_seconds, sim.dropped_bytes(), sim.count_of(ScaleCommand::poll));
    EXPECT_GT(sim.count_of(ScaleCommand::poll), 60u) << "polling went on through 30 s of flood";

    const ProcessFigures after;
    after.print("after the flood");
    print_fd_changes(before, after);
    std::printf("[ figures  ] VmRSS growth: %ld kB from before, %ld kB from 3 s in\n",
                after.rss_kb - before.rss_kb, after.rss_kb - warm.rss_kb);
    RecordProperty("rss_growth_kb", static_cast<int>(after.rss_kb - before.rss_kb));
    if (kResidentSizeIsJudged) {
        EXPECT_LT(after.rss_kb - before.rss_kb, kRssMarginKb);
    }
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(after.all_threads, before.all_threads);
    EXPECT_EQ(after.fds, before.fds);

    // The flood's random bytes may have looked like frames now and then; the
    // first real one after it is shown.
    sim.set_weight(4321);
    EXPECT_TRUE(weight_shows("4321.0"));
    EXPECT_TRUE(form->Port_open);
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text.toStdString();
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// The receive path across threads without the toolkit: the port's watcher
// thread hands notifications to a thread of the test that plays the UI
// thread (one task at a time, as the event loop runs them), where the
// link's steps run (connect, poll, receive: pause, read, decode, show,
// purge; a lost device: disconnect and one box). The simulated scale answers
// on a pty, and hangs up or floods on request. .ci/tsan.sh runs this under ThreadSanitizer; the
// window's own handler goes through Qt, which is not instrumented, and is
// covered by the window tests instead.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "eventually.h"
#include "link/scale_link.h"
#include "recording_view.h"
#include "scale_sim/simulator.h"
#include "serial/serial_port.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class UiThread {
public:
    UiThread() : thread_([this] { run(); }) {}
    ~UiThread()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    UiThread(const UiThread&) = delete;
    UiThread& operator=(const UiThread&) = delete;

    SerialPort::Dispatcher dispatcher()
    {
        return [this](std::function<void()> task) { post(std::move(task)); };
    }

    void post(std::function<void()> task)
    {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        changed_.notify_all();
    }

    // Runs the callable on the UI thread, after what is queued, and waits.
    // (A plain mutex and condition rather than std::future, whose waiting
    // happens inside the uninstrumented libstdc++ and would hide the order
    // from ThreadSanitizer.)
    template <typename F>
    auto call(F f) -> decltype(f())
    {
        using Result = decltype(f());
        std::mutex done_mutex;
        std::condition_variable done_cv;
        bool done = false;
        std::exception_ptr error;
        std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> result;
        post([&] {
            try {
                if constexpr (std::is_void_v<Result>)
                    f();
                else
                    result.emplace(f());
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(done_mutex);
            done = true;
            done_cv.notify_all();
        });
        std::unique_lock lock(done_mutex);
        done_cv.wait(lock, [&] { return done; });
        if (error)
            std::rethrow_exception(error);
        if constexpr (!std::is_void_v<Result>)
            return std::move(*result);
    }

    // Waits on the UI thread itself, as a handler that blocks, until a
    // notification is queued behind it.
    bool wait_for_queued(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return !tasks_.empty(); });
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
            if (tasks_.empty())
                return;
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> tasks_;
    bool stop_ = false;
    std::thread thread_;
};

// The window's part, on the UI thread: the link's own steps, with a recorder
// in place of the window. Everything but the constructor runs there.
class Display {
public:
    explicit Display(UiThread& ui, const std::string& device) : port(ui.dispatcher()), device_(device)
    {
        view.text(LineBox::port) = device;
        port.set_events({[this](int count) {
                             ++notifications;
                             link.receive(count, ".");
                         },
                         [this](std::exception_ptr error) { link.report(error); }});
    }

    // A tick of the poll timer; an error goes where the window's handler
    // guard sends it.
    void poll()
    {
        try {
            link.poll();
        } catch (...) {
            link.report(std::current_exception());
        }
    }

    const std::string& weight() const { return view.weight; }
    std::size_t errors() const { return view.count_starting("error box "); }
    // Disconnects the link made by itself: a lost device.
    std::size_t losses() const { return view.count_starting("status " + device_ + " is CLOSED"); }

    SerialPort port;
    RecordingView view;
    ScaleLink link{view, port};
    int notifications = 0;

private:
    std::string device_;
};

class ReceiveThreads : public ::testing::Test {
protected:
    ScaleSimulator sim;
    UiThread ui;

    std::unique_ptr<Display> open_display()
    {
        auto display = std::make_unique<Display>(ui, sim.device_path());
        ui.call([&] { display->link.toggle(); });
        EXPECT_TRUE(ui.call([&] { return display->link.port_open(); }));
        return display;
    }

    // Polls every 50 ms until the condition, read on the UI thread, holds.
    bool poll_until(Display& display, const std::function<bool()>& condition, std::chrono::seconds limit = 10s)
    {
        return eventually(
            [&] {
                return ui.call([&] {
                    display.poll();
                    return condition();
                });
            },
            limit, 50ms);
    }

    void close_on_ui(std::unique_ptr<Display>& display)
    {
        ui.call([&] { display.reset(); });
    }
};

TEST_F(ReceiveThreads, ReadingsCrossFromTheScaleToTheDisplay)
{
    auto display = open_display();
    const struct {
        std::int32_t weight;
        const char* shown;
    } cases[] = {{0, "0.0"}, {258, "258.0"}, {-1234, "-1234.0"}, {16777215, "1.6777E7"}};
    for (const auto& c : cases) {
        sim.set_weight(c.weight);
        EXPECT_TRUE(poll_until(*display, [&] { return display->weight() == c.shown; })) << c.weight;
    }
    EXPECT_EQ(ui.call([&] { return display->errors(); }), 0u);
    close_on_ui(display);
}

TEST_F(ReceiveThreads, ClosingWithNotificationsInFlight)
{
    sim.flood(60s, 11520);
    int notified = 0;
    for (int cycle = 0; cycle < 60; ++cycle) {
        auto display = open_display();
        std::this_thread::sleep_for(std::chrono::milliseconds(cycle % 7 * 5));
        notified += ui.call([&] { return display->notifications; });
        close_on_ui(display);
    }
    sim.flood(0ms, 0);
    EXPECT_GT(notified, 0) << "notifications were running when the port closed";
}

TEST_F(ReceiveThreads, AHangUpWhileReceivingIsOneLoss)
{
    auto display = open_display();
    sim.set_weight(5);
    ASSERT_TRUE(poll_until(*display, [&] { return display->weight() == "5.0"; }));
    sim.flood(5s, 11520);
    std::this_thread::sleep_for(300ms);
    sim.hang_up();
    EXPECT_TRUE(poll_until(*display, [&] { return !display->port.connected(); }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(ui.call([&] { return display->losses(); }), 1u);
    EXPECT_EQ(ui.call([&] { return display->errors(); }), 1u);

    sim.reopen();
    close_on_ui(display);
    display = open_display();
    sim.set_weight(6);
    EXPECT_TRUE(poll_until(*display, [&] { return display->weight() == "6.0"; }));
    close_on_ui(display);
}

TEST_F(ReceiveThreads, APortDestroyedWithItsNotificationQueued)
{
    auto display = open_display();
    // The UI thread is busy in a "handler" while bytes arrive; it then closes
    // and destroys the port with the notification still queued behind it.
    const bool queued = ui.call([&] {
        sim.send_bytes({'G', 'W', '+', 0, 0, 1});
        const bool any = ui.wait_for_queued(10s);
        display.reset();
        return any;
    });
    EXPECT_TRUE(queued);
    ui.call([] {});  // the orphaned notification has run, and did nothing
}

}  // namespace

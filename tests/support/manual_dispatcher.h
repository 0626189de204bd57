// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Plays the UI thread for the serial port's notifications: they queue up
// here and run only when the test says so, on the test's own thread.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "serial/serial_port.h"

class ManualDispatcher {
public:
    SerialPort::Dispatcher dispatcher()
    {
        return [this](std::function<void()> f) {
            {
                std::lock_guard lock(mutex_);
                queue_.push_back(std::move(f));
            }
            arrived_.notify_all();
        };
    }

    // Long enough never to be hit on a loaded machine; only a fault waits it out.
    bool wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, limit, [&] { return queue_.size() >= n; });
    }

    std::size_t size()
    {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }

    // The oldest waiting notification, or an empty one.
    std::function<void()> take()
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty())
            return {};
        auto f = std::move(queue_.front());
        queue_.pop_front();
        return f;
    }

    void run_one()
    {
        auto f = take();
        ASSERT_TRUE(f);
        f();
    }

    // Runs notifications until none comes for quiet_spell; how many ran.
    int run_until_quiet(std::chrono::milliseconds quiet_spell)
    {
        int ran = 0;
        while (ran < 50 && wait_for(1, quiet_spell)) {
            run_one();
            ++ran;
        }
        return ran;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::function<void()>> queue_;
};

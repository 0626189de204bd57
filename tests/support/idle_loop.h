// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs the real event loop, blocked in the dispatcher between events, as
// the program idles in production. Unlike pump_events() the test thread does
// not sleep in a loop of its own, so its CPU time and system calls are the
// program's.

#include <QEventLoop>
#include <QTimer>
#include <functional>

// Until the condition holds (checked every 5 ms) or the time is up.
inline bool idle_until(const std::function<bool()>& condition, int timeout_ms)
{
    if (condition())
        return true;
    QEventLoop loop;
    QTimer check;
    check.setInterval(5);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
    return condition();
}

inline void idle_for(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

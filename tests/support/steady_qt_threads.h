// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Qt runs some work of its own on its global thread pool, whose threads
// (each with a wake-up eventfd of its event dispatcher) come and go as Qt
// likes. Started in full and kept, they no longer move the thread and
// descriptor counts, which are then the program's alone.

#include <QThreadPool>
#include <atomic>
#include <chrono>
#include <thread>

inline void keep_qt_thread_pool_full()
{
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setExpiryTimeout(-1);
    const int size = pool->maxThreadCount();
    std::atomic<int> running{0};
    for (int i = 0; i < size; ++i)
        pool->start([&running, size] {
            ++running;
            while (running.load() < size)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    while (running.load() < size || pool->activeThreadCount() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

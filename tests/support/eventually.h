// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The tests' one wait for something another thread or process brings
// about: the condition is looked at again and again until it holds or the
// limit has passed. It is looked at once more at the limit, so a slow
// machine that gets there just in time still passes.

#include <chrono>
#include <thread>

template <typename Condition>
bool eventually(Condition&& condition, std::chrono::steady_clock::duration limit,
                std::chrono::steady_clock::duration every = std::chrono::milliseconds(5))
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until)
            return condition();
        std::this_thread::sleep_for(every);
    }
    return true;
}

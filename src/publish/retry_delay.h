// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How long the publisher pauses before it tries the broker again: a pause
// that doubles with each failed attempt, so a broker that is down is not
// hammered, up to a longest one, so a broker that comes back is found soon
// enough; once a connection has been made, a later loss starts short again.

#include <algorithm>
#include <chrono>

class RetryDelay {
public:
    using Clock = std::chrono::steady_clock;

    explicit RetryDelay(Clock::duration first = std::chrono::seconds(1),
                        Clock::duration longest = std::chrono::seconds(30))
        : first_(first),
          longest_(longest),
          next_(first)
    {
    }

    // The pause before the coming attempt; the one after it is twice as long.
    Clock::duration next()
    {
        const auto pause = next_;
        next_ = std::min(next_ * 2, longest_);
        return pause;
    }

    // A connection was made: the pause after it ends is the first again.
    void connected() { next_ = first_; }

private:
    Clock::duration first_;
    Clock::duration longest_;
    Clock::duration next_;
};

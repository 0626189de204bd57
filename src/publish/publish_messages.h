// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The JSON payloads, formed without a library: a handful of fixed fields.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "publish/publisher.h"

// 2026-12-16T08:30:00.123Z
std::string utc_time_text(std::chrono::system_clock::time_point time);

// A JSON string literal, quotes included.
std::string json_string(std::string_view text);

std::string weight_message(const PublishedReading& reading, std::uint64_t seq);
std::string state_message(const std::string& port, bool open);
std::string offline_message();

// Which readings go out: one whose text differs from the last one sent, and
// at least one every interval while readings keep coming.
class WeightPacer {
public:
    using Clock = std::chrono::steady_clock;
    explicit WeightPacer(Clock::duration interval = std::chrono::seconds(5)) : interval_(interval) {}
    bool due(const std::string& text, Clock::time_point now);

private:
    Clock::duration interval_;
    bool any_ = false;
    std::string last_text_;
    Clock::time_point last_time_{};
};

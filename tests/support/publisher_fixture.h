// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The publisher without the window: a temporary folder, settings for a
// broker on a loopback port, and the statuses it reports, which the tests
// wait on (never on a clock of their own).

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "publish/mqtt_publisher.h"

namespace mqtt_test {

// What one publisher reported, in order; filled from its thread.
class StatusLog {
public:
    PublishStatusCallback callback()
    {
        return [this](PublishStatus status) {
            std::lock_guard lock(mutex_);
            statuses_.push_back(status);
        };
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        statuses_.clear();
    }
    int count(PublishStatus wanted) const
    {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count(statuses_.begin(), statuses_.end(), wanted));
    }
    // Whether the latest status is `wanted` within the limit.
    bool reaches(PublishStatus wanted, std::chrono::seconds limit = std::chrono::seconds(20)) const
    {
        return wait(limit, [&] { return !statuses_.empty() && statuses_.back() == wanted; });
    }
    bool reported_times(PublishStatus wanted, int times,
                        std::chrono::seconds limit = std::chrono::seconds(30)) const
    {
        return wait(limit, [&] { return std::count(statuses_.begin(), statuses_.end(), wanted) >= times; });
    }
    std::string text() const
    {
        std::lock_guard lock(mutex_);
        std::string all;
        for (const auto status : statuses_)
            all += "\n  " + publish_status_text(status);
        return all;
    }

private:
    template <typename Condition>
    bool wait(std::chrono::seconds limit, Condition condition) const
    {
        return eventually(
            [&] {
                std::lock_guard lock(mutex_);
                return condition();
            },
            limit);
    }

    mutable std::mutex mutex_;
    std::vector<PublishStatus> statuses_;
};

class PublisherFixture : public ::testing::Test {
protected:
    std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "mqtt-publisher-XXXXXX").string();
        return std::filesystem::path(mkdtemp(pattern.data()));
    }();
    StatusLog log;

    void TearDown() override { std::filesystem::remove_all(folder); }

    static PublishSettings settings_for(const std::string& host, int port, bool tls = false)
    {
        PublishSettings settings;
        settings.broker = {host, port, tls};
        settings.station = "s1";
        settings.topic = "t";
        return settings;
    }
    std::unique_ptr<::Publisher> start(int port)
    {
        return start_mqtt_publisher(settings_for("127.0.0.1", port), log.callback());
    }
    static PublishedReading reading(std::uint32_t magnitude)
    {
        return {false, magnitude, std::to_string(magnitude) + ".0", std::chrono::system_clock::now()};
    }
};

}  // namespace mqtt_test

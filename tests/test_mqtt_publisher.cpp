// SPDX-License-Identifier: GPL-3.0-or-later
// The publisher on its own, without the window: the caller's thread plays
// the UI thread against Debian's mosquitto and a subscriber. Also run under
// ThreadSanitizer (.ci/tsan.sh): the caller and the publisher's thread share
// the latest weight and state.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "mqtt_broker.h"
#include "publish/mqtt_publisher.h"

namespace {

using namespace mqtt_test;
using namespace std::chrono_literals;

class Publisher : public ::testing::Test {
protected:
    std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "mqtt-publisher-XXXXXX").string();
        return std::filesystem::path(mkdtemp(pattern.data()));
    }();
    std::mutex mutex;
    std::vector<PublishStatus> statuses;

    void TearDown() override { std::filesystem::remove_all(folder); }

    std::unique_ptr<::Publisher> start(int port)
    {
        PublishSettings settings;
        settings.broker = {"127.0.0.1", port, false};
        settings.station = "s1";
        settings.topic = "t";
        return start_mqtt_publisher(settings, [this](PublishStatus status) {
            std::lock_guard lock(mutex);
            statuses.push_back(status);
        });
    }
    bool status_reaches(PublishStatus wanted, std::chrono::seconds limit = 20s)
    {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            {
                std::lock_guard lock(mutex);
                if (!statuses.empty() && statuses.back() == wanted)
                    return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    static PublishedReading reading(std::uint32_t magnitude)
    {
        return {false, magnitude, std::to_string(magnitude) + ".0", std::chrono::system_clock::now()};
    }
};

TEST_F(Publisher, ReadingsFromTheCallersThreadArriveInOrderAndTheLatestSurvivesAnOutage)
{
    Broker broker(folder, {});
    Subscriber sub(broker.port());
    auto publisher = start(broker.port());
    ASSERT_TRUE(status_reaches(PublishStatus::connected));
    publisher->link_state("COM3", true);
    for (std::uint32_t m = 1; m <= 50; ++m) {
        publisher->reading(reading(m));
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(sub.wait_for([](const std::vector<Message>& all) {
        return !all.empty() && all.back().payload.find("\"50.0\"") != std::string::npos;
    }));
    // Readings may be skipped when they come faster than they go out (only
    // the latest counts), never reordered or repeated.
    long last = 0;
    for (const auto& m : sub.messages("t/s1/weight")) {
        const long value = std::stol(m.payload.substr(m.payload.find("\"weight\": ") + 10));
        EXPECT_GT(value, last) << m.payload;
        last = value;
    }

    // While the broker is away, a thousand readings leave one to send.
    broker.stop(SIGKILL);
    ASSERT_TRUE(status_reaches(PublishStatus::retrying));
    for (std::uint32_t m = 1000; m < 2000; ++m)
        publisher->reading(reading(m));
    publisher->link_state("COM3", false);
    broker.start();
    ASSERT_TRUE(status_reaches(PublishStatus::connected, 40s));
    Subscriber late(broker.port());
    ASSERT_TRUE(late.wait_for([](const std::vector<Message>& all) { return all.size() >= 2; }));
    for (const auto& m : late.messages()) {
        EXPECT_TRUE(m.retained) << m.topic;
        if (m.topic == "t/s1/weight") {
            EXPECT_NE(m.payload.find("\"text\": \"1999.0\""), std::string::npos) << m.payload;
        } else {
            EXPECT_EQ(m.payload, R"({"online": true, "port": "COM3", "open": false})");
        }
    }
}

TEST_F(Publisher, ClosingNeverWaitsLongOnABrokerThatDoesNotAnswer)
{
    const struct {
        const char* what;
        bool listening;
    } cases[] = {{"a socket that never answers", true}, {"no broker, between retries", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t size = sizeof address;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
        if (c.listening)
            ::listen(s, 4);
        auto publisher = start(ntohs(address.sin_port));
        publisher->link_state("COM1", false);
        publisher->reading(reading(5));
        ASSERT_TRUE(status_reaches(c.listening ? PublishStatus::connecting : PublishStatus::retrying));
        const auto closing = Clock::now();
        publisher.reset();
        EXPECT_LT(Clock::now() - closing, 3500ms);
        ::close(s);
    }
}

}  // namespace

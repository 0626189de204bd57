// SPDX-License-Identifier: GPL-3.0-or-later
// The publisher on its own, without the window: the caller's thread plays
// the UI thread against Debian's mosquitto and a subscriber. Also run under
// ThreadSanitizer (.ci/tsan.sh): the caller and the publisher's thread share
// the latest weight and state.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "mqtt_broker.h"
#include "publisher_fixture.h"

namespace {

using namespace mqtt_test;
using namespace std::chrono_literals;

class Publisher : public PublisherFixture {
protected:
    bool status_reaches(PublishStatus wanted, std::chrono::seconds limit = 20s)
    {
        return log.reaches(wanted, limit);
    }
    bool reported_times(PublishStatus wanted, int times, std::chrono::seconds limit = 30s)
    {
        return log.reported_times(wanted, times, limit);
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

// The window waits for the publishing thread only a short while as it
// closes, then leaves it: a thread that does not notice the close at once
// would be left running, holding its connection.
TEST_F(Publisher, ClosingEndsTheThreadAtOnceOnABrokerThatDoesNotAnswer)
{
    const struct {
        const char* what;
        bool listening;
    } cases[] = {{"a socket that never answers", true}, {"no broker, between retries", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int threads_before = running_publisher_threads();
        log.clear();
        const auto [s, port] = c.listening ? listening_loopback_socket(4) : std::pair{-1, free_loopback_port()};
        auto publisher = start(port);
        publisher->link_state("COM1", false);
        publisher->reading(reading(5));
        int connection = -1;
        if (c.listening) {
            pollfd pending{s, POLLIN, 0};
            ASSERT_EQ(::poll(&pending, 1, 30000), 1);
            connection = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
            ASSERT_GE(connection, 0);
        }
        // Between retries, once the pause (1, 2, 4 s) outlasts the wait.
        ASSERT_TRUE(c.listening ? status_reaches(PublishStatus::connecting)
                                : reported_times(PublishStatus::retrying, 3));
        publisher.reset();
        EXPECT_EQ(running_publisher_threads(), threads_before);
        if (c.listening) {
            // The connection is closed, not left behind: past the CONNECT
            // it sent, the stream ends.
            const auto until = Clock::now() + 30s;
            char buffer[256];
            ssize_t got = 1;
            pollfd more{connection, POLLIN, 0};
            while (got > 0 && Clock::now() < until && ::poll(&more, 1, 1000) >= 0)
                if (more.revents != 0)
                    got = ::recv(connection, buffer, sizeof buffer, 0);
            EXPECT_LE(got, 0) << "the connection is still open";
            ::close(connection);
            ::close(s);
        }
    }
}

}  // namespace

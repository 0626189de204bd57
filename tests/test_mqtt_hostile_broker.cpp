// SPDX-License-Identifier: GPL-3.0-or-later
// Brokers that mean harm, and brokers that come and go under many
// publishers: whatever a broker sends, the publisher's memory stays bounded,
// and reconnects leave no descriptor and no memory behind. Runs in a network
// namespace of its own (tests/support/private-net.sh).
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>

#include "mqtt_broker.h"
#include "process_figures.h"
#include "publisher_fixture.h"
#include "scripted_broker.h"

namespace {

using namespace mqtt_test;
using namespace std::chrono_literals;

// What the whole process may grow by while a hostile broker sends: the
// publisher holds a few bytes of any packet it reads, so this is the noise
// of the test's own threads and allocations, far below the hundreds of
// megabytes a client that keeps what it is sent would take.
constexpr long kHostileGrowthLimitKb = 4 * 1024;

struct Flood {
    bool closed_by_publisher = false;
    bool stalled = false;
    std::size_t bytes_sent = 0;
    long peak_growth_kb = 0;
};

// Sends the pieces that `next` gives (an empty one ends the flood) until the
// publisher closes the connection, the process grows past the limit, or a
// send makes no progress for a long while.
Flood flood(int socket, long baseline_kb, const std::function<std::string(std::size_t)>& next)
{
    Flood result;
    for (std::size_t index = 0;; ++index) {
        const std::string piece = next(index);
        if (piece.empty())
            return result;
        std::size_t sent = 0;
        while (sent < piece.size()) {
            pollfd ready{socket, POLLOUT, 0};
            if (::poll(&ready, 1, 20000) != 1) {
                result.stalled = true;
                return result;
            }
            const ssize_t n = ::send(socket, piece.data() + sent, piece.size() - sent,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0) {
                result.closed_by_publisher = true;
                return result;
            }
            sent += static_cast<std::size_t>(n);
            result.bytes_sent += static_cast<std::size_t>(n);
        }
        result.peak_growth_kb = std::max(result.peak_growth_kb, resident_kb() - baseline_kb);
        if (result.peak_growth_kb > kHostileGrowthLimitKb)
            return result;
    }
}

std::string bytes_of(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

const std::string kConnack = bytes_of({0x20, 2, 0, 0});

// A QoS 2 PUBLISH of 64 KiB that the client must keep until the broker
// releases it, which this broker never does.
std::string unreleased_publish(std::size_t index)
{
    const std::string topic = "t/s1/weight";
    const std::size_t payload = 64 * 1024;
    const auto id = static_cast<std::uint16_t>(index % 65535 + 1);
    std::string packet = "\x34" + remaining_length(2 + topic.size() + 2 + payload);
    packet += static_cast<char>(0);
    packet += static_cast<char>(topic.size());
    packet += topic;
    packet += static_cast<char>(id >> 8);
    packet += static_cast<char>(id & 0xff);
    packet.append(payload, 'x');
    return packet;
}

class HostileBroker : public PublisherFixture {};

TEST_F(HostileBroker, WhatItSendsIsRefusedBeforeItIsKeptAndThePublisherComesBackLater)
{
    const std::size_t announced = 250u * 1024 * 1024;
    const std::string chunk(64 * 1024, 'x');
    const struct {
        const char* what;
        bool connack_first;
        std::function<std::string(std::size_t)> pieces;
    } cases[] = {
        {"after CONNACK, 12,000 QoS 2 PUBLISH packets of 64 KiB never released", true,
         [](std::size_t i) { return i < 12000 ? unreleased_publish(i) : std::string(); }},
        {"before CONNACK, one PUBLISH announcing 250 MB, then its bytes", false,
         [&](std::size_t i) {
             if (i == 0)
                 return "\x30" + remaining_length(announced);
             return (i - 1) * chunk.size() < announced ? chunk : std::string();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const long baseline = resident_kb();
        std::mutex mutex;
        std::vector<Flood> floods;
        std::vector<bool> connects;
        ScriptedBroker broker([&](int socket, int) {
            const auto connect = receive_packet(socket);
            bool is_connect = connect && static_cast<unsigned char>(connect->front()) == 0x10;
            Flood f;
            if (is_connect && (!c.connack_first || send_all(socket, kConnack)))
                f = flood(socket, baseline, c.pieces);
            std::lock_guard lock(mutex);
            connects.push_back(is_connect);
            floods.push_back(f);
        });
        auto publisher = start(broker.port());
        // The second connection shows that the publisher retries.
        ASSERT_TRUE(broker.wait_served(2, 120s)) << log.text();
        publisher.reset();
        std::lock_guard lock(mutex);
        for (std::size_t n = 0; n < floods.size(); ++n) {
            const Flood& f = floods[n];
            std::printf("[ figures  ] connection %zu: %zu bytes sent, process grew by at most %ld kB, %s\n", n + 1,
                        f.bytes_sent, f.peak_growth_kb,
                        f.closed_by_publisher ? "closed by the publisher"
                            : f.stalled       ? "the publisher stopped reading"
                                              : "still open");
            EXPECT_TRUE(connects[n]) << "connection " << n + 1 << " began without a CONNECT";
            EXPECT_TRUE(f.closed_by_publisher) << "connection " << n + 1;
            if (kResidentSizeIsJudged) {
                EXPECT_LE(f.peak_growth_kb, kHostileGrowthLimitKb) << "connection " << n + 1;
            }
        }
    }
}

// Reads until the peer closes the connection; false when it is still open
// after the limit.
bool closes_within(int socket, std::chrono::seconds limit, std::string& received)
{
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        pollfd ready{socket, POLLIN, 0};
        if (::poll(&ready, 1, 50) != 1)
            continue;
        char buffer[512];
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n <= 0)
            return true;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    return false;
}

// Packets of the kinds a publisher takes, but that it never asked for, end
// the connection at once: before the keep-alive's PINGREQ would have gone.
TEST_F(HostileBroker, PacketsNeverAskedForEndTheConnection)
{
    const std::string pingresp("\xd0\x00", 2);
    const auto puback = [](int id) { return bytes_of({0x40, 2, id >> 8, id & 0xff}); };
    const struct {
        const char* what;
        bool connack_first;
        bool state_first;  // the publisher's QoS 1 state message comes first
        std::function<std::string(int)> sent;  // from the state message's packet id
    } cases[] = {
        {"a PUBACK before the CONNACK", false, false, [&](int) { return puback(1); }},
        {"a PINGRESP before the CONNACK", false, false, [&](int) { return pingresp; }},
        {"a second CONNACK", true, false, [&](int) { return kConnack; }},
        {"a PINGRESP without a PINGREQ", true, false, [&](int) { return pingresp; }},
        {"a PUBACK for a message never sent", true, false, [&](int) { return puback(1); }},
        {"a PUBACK for another id than the message's", true, true, [&](int id) { return puback(id + 1); }},
        {"a PUBACK twice for one message", true, true, [&](int id) { return puback(id) + puback(id); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::mutex mutex;
        std::optional<bool> closed;
        std::string after;
        ScriptedBroker broker([&](int socket, int number) {
            if (number > 1 || !receive_packet(socket) || (c.connack_first && !send_all(socket, kConnack)))
                return;
            int id = 0;
            while (c.state_first) {
                const auto packet = receive_packet(socket);
                if (!packet)
                    return;
                if ((packet->front() & 0xf6) == 0x32) {  // PUBLISH, QoS 1
                    const std::size_t topic = static_cast<unsigned char>((*packet)[3]);
                    id = static_cast<unsigned char>((*packet)[4 + topic]) << 8 |
                        static_cast<unsigned char>((*packet)[5 + topic]);
                    break;
                }
            }
            std::string received;
            const bool ended = send_all(socket, c.sent(id)) && closes_within(socket, 30s, received);
            std::lock_guard lock(mutex);
            closed = ended;
            after = received;
        });
        auto publisher = start(broker.port());
        if (c.state_first)
            publisher->link_state("COM1", true);
        ASSERT_TRUE(broker.wait_served(2, 60s)) << "no second connection";
        std::lock_guard lock(mutex);
        EXPECT_EQ(closed, true);
        EXPECT_EQ(after.find('\xc0'), std::string::npos) << "the publisher waited for the keep-alive";
    }
}

// The keep-alive is 10 s: a quiet connection sends a PINGREQ after it, and
// one whose PINGRESP does not come within it is dropped and made again.
TEST_F(HostileBroker, ThatStopsAnsweringIsDroppedAfterTheKeepAlive)
{
    const std::string pingreq("\xc0\x00", 2);
    std::mutex mutex;
    std::vector<std::string> received;
    bool closed = false;
    ScriptedBroker broker([&](int socket, int number) {
        if (number > 1)
            return;
        const auto connect = receive_packet(socket);
        if (!connect || !send_all(socket, kConnack))
            return;
        const auto answered = receive_packet(socket, 30s);
        if (!answered || !send_all(socket, std::string("\xd0\x00", 2)))
            return;
        const auto unanswered = receive_packet(socket, 30s);
        const bool ended = !receive_some(socket, 1, 30s);
        std::lock_guard lock(mutex);
        received = {*answered, unanswered.value_or("")};
        closed = ended;
    });
    auto publisher = start(broker.port());
    ASSERT_TRUE(broker.wait_served(2, 90s)) << log.text();
    std::lock_guard lock(mutex);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], pingreq) << "after the keep-alive of quiet";
    EXPECT_EQ(received[1], pingreq) << "the connection lived on after a PINGRESP";
    EXPECT_TRUE(closed) << "no PINGRESP, yet the connection stayed";
}

// Every publisher is connected at each count: the same sockets are open,
// so descriptors left behind by a connection show, and so does memory kept.
class Reconnects : public PublisherFixture {};

TEST_F(Reconnects, LeaveDescriptorsAndMemoryAsTheyWere)
{
    // What may come and go between two counts: allocator noise, not a
    // connection's worth of buffers and certificates kept each time.
    constexpr long kGrowthLimitKb = 1024;
    const TestPki pki(folder);
    const struct {
        const char* what;
        const TestPki* tls;
        int publishers;
        int restarts;
    } cases[] = {{"plain", nullptr, 8, 8}, {"TLS", &pki, 6, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Broker broker(folder, {.tls = c.tls});
        std::vector<std::unique_ptr<StatusLog>> logs;
        std::vector<std::unique_ptr<::Publisher>> publishers;
        for (int i = 0; i < c.publishers; ++i) {
            auto settings = settings_for(c.tls ? "localhost" : "127.0.0.1", broker.port(), c.tls != nullptr);
            if (c.tls)
                settings.ca_file = c.tls->ca_cert;
            logs.push_back(std::make_unique<StatusLog>());
            publishers.push_back(start_mqtt_publisher(settings, logs.back()->callback()));
        }
        const auto all_connected = [&](int times) {
            for (const auto& l : logs)
                if (!l->reported_times(PublishStatus::connected, times, 60s))
                    return false;
            return true;
        };
        // One restart before the first count: what is made once, on the
        // first reconnect, is not a leak.
        ASSERT_TRUE(all_connected(1));
        broker.stop();
        broker.start();
        ASSERT_TRUE(all_connected(2));
        const ProcessFigures before;
        before.print("before the restarts");
        for (int r = 0; r < c.restarts; ++r) {
            broker.stop();
            broker.start();
            ASSERT_TRUE(all_connected(r + 3)) << "restart " << r + 1;
        }
        const ProcessFigures after;
        after.print("after the restarts");
        std::printf("[ figures  ] %s: %d reconnects\n", c.what, c.publishers * c.restarts);
        EXPECT_EQ(after.fds, before.fds);
        if (after.fds != before.fds)
            print_fd_changes(before, after);
        if (kResidentSizeIsJudged) {
            EXPECT_LE(after.rss_kb - before.rss_kb, kGrowthLimitKb);
        }
    }
}

}  // namespace

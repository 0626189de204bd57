// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/mqtt_connection.h"

#include <algorithm>

namespace {

// Read at most this much in one step: a broker that streams PINGRESPs as
// fast as it can still lets the thread look at its other work.
constexpr std::size_t kMostReadPerStep = 16 * 1024;

}  // namespace

MqttConnection::MqttConnection(std::string connect, std::chrono::seconds keep_alive)
    : connect_(std::move(connect)),
      keep_alive_(keep_alive)
{
}

bool MqttConnection::start(const std::string& host, int port, SSL* tls)
{
    const bool started = transport_.start(host, port, tls);
    // The lookup may take long: the broker's answer is waited for from its end.
    connect_by_ = Clock::now() + keep_alive_;
    state_ = started ? State::connecting : State::ended;
    return started;
}

MqttConnection::Clock::time_point MqttConnection::next_deadline() const
{
    // The clean close has a limit of its own.
    if (disconnecting_)
        return Clock::now() + keep_alive_;
    if (state_ == State::connecting)
        return connect_by_;
    if (ping_out_)
        return ping_sent_ + keep_alive_;
    return std::min(last_sent_, last_received_) + keep_alive_;
}

void MqttConnection::step(const SocketReady& ready, Clock::time_point now)
{
    if (state_ != State::connecting && state_ != State::connected)
        return;
    if (!stream_open_) {
        const auto progress = transport_.advance(ready);
        if (progress == MqttTransport::Progress::failed)
            return end();
        if (progress == MqttTransport::Progress::open) {
            // Only now, over a stream that is TLS whenever TLS was asked
            // for, do the login and the will go out.
            stream_open_ = true;
            unsent_ = connect_;
            last_received_ = now;
        }
    }
    if (state_ == State::connecting && now >= connect_by_)
        return end();
    if (!stream_open_)
        return;
    read_what_came(now);
    if (state_ == State::connected)
        keep_alive(now);
    if (state_ == State::connecting || state_ == State::connected)
        send_what_fits(now);
}

void MqttConnection::send_what_fits(Clock::time_point now)
{
    while (!unsent_.empty()) {
        const long sent = transport_.send(unsent_.data(), unsent_.size());
        if (sent < 0)
            return end();
        if (sent == 0)
            return;
        unsent_.erase(0, static_cast<std::size_t>(sent));
        last_sent_ = now;
    }
}

void MqttConnection::read_what_came(Clock::time_point now)
{
    char buffer[512];
    for (std::size_t total = 0; total < kMostReadPerStep;) {
        const long got = transport_.receive(buffer, sizeof buffer);
        if (got < 0)
            return end();
        if (got == 0)
            return;
        total += static_cast<std::size_t>(got);
        std::string_view input(buffer, static_cast<std::size_t>(got));
        while (!input.empty()) {
            const auto result = reader_.read(input);
            if (result == BrokerPacketReader::Result::refused)
                return end();
            if (result == BrokerPacketReader::Result::packet) {
                take(reader_.packet(), now);
                if (state_ != State::connecting && state_ != State::connected)
                    return;
            }
        }
    }
}

void MqttConnection::take(const BrokerPacket& packet, Clock::time_point now)
{
    // A broker's first packet is its CONNACK, and there is one only; a
    // PUBACK answers a message that waits for it, a PINGRESP a PINGREQ.
    // Anything else was never asked for.
    const bool in_order = (packet.type == BrokerPacketType::connack) == (state_ == State::connecting);
    if (!in_order)
        return end();
    last_received_ = now;
    switch (packet.type) {
    case BrokerPacketType::connack:
        state_ = packet.return_code == 0 ? State::connected : State::refused;
        break;
    case BrokerPacketType::puback:
        if (!unacked_.acknowledge(packet.packet_id))
            end();
        break;
    case BrokerPacketType::pingresp:
        if (!ping_out_)
            end();
        ping_out_ = false;
        break;
    }
}

void MqttConnection::keep_alive(Clock::time_point now)
{
    if (disconnecting_)
        return;
    if (ping_out_) {
        // No answer within the keep-alive: the broker or the way to it is gone.
        if (now - ping_sent_ >= keep_alive_)
            end();
        return;
    }
    // Sent when this side has been quiet for the keep-alive (the broker
    // expects a packet within it), or the broker has.
    if (now - last_sent_ >= keep_alive_ || now - last_received_ >= keep_alive_) {
        unsent_ += pingreq_packet();
        ping_out_ = true;
        ping_sent_ = now;
    }
}

std::uint16_t MqttConnection::publish(std::string_view topic, std::string_view payload, int qos, bool retain)
{
    if (state_ != State::connected || disconnecting_)
        return 0;
    std::uint16_t id = 0;
    if (qos > 0) {
        id = unacked_.add();
        // The broker has not acknowledged the last many: it is as good as gone.
        if (id == 0) {
            end();
            return 0;
        }
    }
    const auto packet = publish_packet(topic, payload, qos, retain, id);
    if (!packet) {
        unacked_.acknowledge(id);  // never sent: its id is free again
        return 0;
    }
    unsent_ += *packet;
    return id;
}

void MqttConnection::disconnect()
{
    if (state_ != State::connected || disconnecting_)
        return;
    unsent_ += disconnect_packet();
    disconnecting_ = true;
}

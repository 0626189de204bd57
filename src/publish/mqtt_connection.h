// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One connection to the broker as a client that only publishes (MQTT
// 3.1.1, QoS 0 and 1), from the connect to its end: CONNECT once the stream
// is open, CONNACK within the keep-alive, a PINGREQ when the line has been
// quiet for the keep-alive and its PINGRESP within it, PUBLISH out, PUBACK
// in. Anything else from the broker ends the connection, as does silence
// past those limits. The owner waits on socket() and calls step() after
// each wait; nothing here blocks but the name lookup in start().

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "publish/mqtt_packets.h"
#include "publish/mqtt_transport.h"
#include "publish/unacked_messages.h"

class MqttConnection {
public:
    using Clock = std::chrono::steady_clock;
    enum class State { connecting, connected, refused, ended };

    // connect: the CONNECT packet to send; keep_alive: the one it names.
    MqttConnection(std::string connect, std::chrono::seconds keep_alive);

    // Looks the host up and starts connecting; TLS with the session given
    // (taken over), plain TCP with none. False when it cannot even start.
    bool start(const std::string& host, int port, SSL* tls);

    State state() const { return state_; }

    // What the next wait watches and how long it may last.
    NativeSocket socket() const { return transport_.socket(); }
    bool wants_write() const { return transport_.wants_write(!unsent_.empty()); }
    bool connecting_tcp() const { return transport_.connecting(); }
    bool has_buffered_input() const { return transport_.has_buffered_input(); }
    // When the connection must be looked at even if its socket stays quiet.
    Clock::time_point next_deadline() const;

    // After each wait: moves the connect on, sends what the socket takes,
    // reads what came, and keeps the connection alive or ends it.
    void step(const SocketReady& ready, Clock::time_point now);

    // Connected only: queues a message. For QoS 1 its packet id, whose
    // PUBACK acknowledged() tells; 0 for QoS 0 or when nothing was queued.
    std::uint16_t publish(std::string_view topic, std::string_view payload, int qos, bool retain);
    // Whether the broker took the QoS 1 message that publish() gave this id.
    bool acknowledged(std::uint16_t id) const { return id != 0 && !unacked_.waiting(id); }
    // Bytes queued that the socket has not taken yet.
    bool has_unsent() const { return !unsent_.empty(); }
    // Queues the DISCONNECT that ends a connection cleanly (the broker then
    // drops the will); nothing may be queued after it.
    void disconnect();

private:
    void end() { state_ = State::ended; }
    void send_what_fits(Clock::time_point now);
    void read_what_came(Clock::time_point now);
    void take(const BrokerPacket& packet, Clock::time_point now);
    void keep_alive(Clock::time_point now);

    std::string connect_;
    Clock::duration keep_alive_;
    MqttTransport transport_;
    State state_ = State::ended;
    bool stream_open_ = false;
    bool disconnecting_ = false;
    std::string unsent_;
    BrokerPacketReader reader_;
    Clock::time_point connect_by_{};
    Clock::time_point last_sent_{};
    Clock::time_point last_received_{};
    bool ping_out_ = false;
    Clock::time_point ping_sent_{};
    UnackedMessages unacked_;
};

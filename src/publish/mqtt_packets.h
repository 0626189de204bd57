// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// MQTT 3.1.1 as a client that only publishes, at QoS 0 and 1, speaks it:
// the packets it sends, and a reader of the three kinds a broker sends such
// a client (CONNACK, PUBACK, PINGRESP). The reader refuses anything else,
// and any length but theirs, from the header on: nothing a broker sends is
// kept beyond a few bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct ConnectFields {
    std::string_view client_id;
    std::uint16_t keep_alive_seconds = 0;
    // The will, published by the broker if the connection dies: QoS 1, retained.
    std::string_view will_topic;
    std::string_view will_message;
    std::string_view user;  // empty: no login
    std::string_view password;  // sent only with a user
};

// A clean session. Nothing when a field is longer than an MQTT string may be.
std::optional<std::string> connect_packet(const ConnectFields& fields);

// qos 0 or 1; packet_id (not 0) only for QoS 1. Nothing when the topic is
// longer than an MQTT string may be, or the packet than MQTT allows.
std::optional<std::string> publish_packet(std::string_view topic, std::string_view payload, int qos, bool retain,
                                          std::uint16_t packet_id);

std::string pingreq_packet();
std::string disconnect_packet();

enum class BrokerPacketType { connack, puback, pingresp };

struct BrokerPacket {
    BrokerPacketType type = BrokerPacketType::pingresp;
    std::uint8_t return_code = 0;  // CONNACK: 0 accepted, else why not
    std::uint16_t packet_id = 0;  // PUBACK
};

// Reads the broker's packets from a stream of bytes in pieces of any size.
class BrokerPacketReader {
public:
    // The most a packet the reader takes carries after its fixed header
    // (CONNACK and PUBACK: 2 bytes; PINGRESP none). A longer announced
    // length is refused as the length arrives, before its body.
    static constexpr std::size_t kLargestBody = 2;

    enum class Result { need_more, packet, refused };

    // Takes bytes from the front of input up to the end of one packet.
    // Once refused, it refuses everything: the connection is to be dropped.
    Result read(std::string_view& input);
    // The packet that the last read returned.
    const BrokerPacket& packet() const { return packet_; }

private:
    Result refuse();
    Result finish();

    enum class Stage { type, length, body };
    Stage stage_ = Stage::type;
    bool refused_ = false;
    std::uint8_t type_byte_ = 0;
    std::size_t length_ = 0;
    std::size_t length_bytes_ = 0;
    std::array<std::uint8_t, kLargestBody> body_{};
    std::size_t body_size_ = 0;
    BrokerPacket packet_;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/mqtt_packets.h"

namespace {

// Builds the client's packets as byte strings and parses the broker's replies byte by byte.
// CONNECT and PUBLISH gather their body first, since with_header() can write the length only once
// the body is complete. read() moves through the type, length and body stages, asking
// body_size_of() what to accept, and finish() turns the gathered bytes into packet_. The stage
// lives in members, so a packet may be split between calls at any byte, and a refusal lasts for
// the reader's lifetime.
constexpr std::size_t kLongestString = 0xffff;
// What four bytes of remaining length can say.
constexpr std::size_t kLongestRemainder = 268'435'455;

constexpr std::uint8_t kConnect = 0x10;
constexpr std::uint8_t kConnack = 0x20;
constexpr std::uint8_t kPublish = 0x30;
constexpr std::uint8_t kPuback = 0x40;
constexpr std::uint8_t kPingreq = 0xc0;
constexpr std::uint8_t kPingresp = 0xd0;
constexpr std::uint8_t kDisconnect = 0xe0;

// High byte first: 300 (0x012c) becomes 0x01 0x2c. Bits above the sixteenth are dropped, so the
// caller keeps value within 0xffff.
void append_u16(std::string& out, std::size_t value)
{
    out.push_back(static_cast<char>((value >> 8) & 0xff));
    out.push_back(static_cast<char>(value & 0xff));
}

// The length prefix has two bytes, hence the limit; text that is too long leaves out untouched.
bool append_string(std::string& out, std::string_view text)
{
    if (text.size() > kLongestString)
        return false;
    append_u16(out, text.size());
    out.append(text);
    return true;
}

// The fixed header: the first byte, then the length of the rest in 7-bit
// groups, least significant first.
std::optional<std::string> with_header(std::uint8_t first, const std::string& rest)
{
    if (rest.size() > kLongestRemainder)
        return std::nullopt;
    std::string packet(1, static_cast<char>(first));
    std::size_t length = rest.size();
    // The body runs at least once, so length 0 still gives its one byte. For 321, 321 % 128 is 65
    // and 2 remains, so the bytes are 0xc1 (65 with the continuation bit) and 0x02.
    do {
        auto digit = static_cast<std::uint8_t>(length % 128);
        length /= 128;
        if (length > 0)
            digit |= 0x80;
        packet.push_back(static_cast<char>(digit));
    } while (length > 0);
    return packet + rest;
}

}  // namespace

std::optional<std::string> connect_packet(const ConnectFields& fields)
{
    const bool login = !fields.user.empty();
    std::uint8_t flags = 0x02;  // clean session
    flags |= 0x04 | 0x08 | 0x20;  // a will, QoS 1, retained
    if (login)
        flags |= 0x80;
    // MQTT 3.1.1 allows no password without a user name.
    if (login && !fields.password.empty())
        flags |= 0x40;
    std::string rest;
    append_string(rest, "MQTT");
    rest.push_back(4);  // 3.1.1
    rest.push_back(static_cast<char>(flags));
    append_u16(rest, fields.keep_alive_seconds);
    // The broker tells these fields apart by position and by the flags alone, so their order is
    // fixed and must agree with the flags set above.
    bool fits = append_string(rest, fields.client_id) && append_string(rest, fields.will_topic) &&
        append_string(rest, fields.will_message);
    if (login) {
        fits = fits && append_string(rest, fields.user);
        if (!fields.password.empty())
            fits = fits && append_string(rest, fields.password);
    }
    if (!fits)
        return std::nullopt;
    return with_header(kConnect, rest);
}

std::optional<std::string> publish_packet(std::string_view topic, std::string_view payload, int qos, bool retain,
                                          std::uint16_t packet_id)
{
    // Packet id 0 is not valid in MQTT, and MqttConnection::publish() returns 0 for "no id".
    if ((qos != 0 && qos != 1) || (qos == 1 && packet_id == 0))
        return std::nullopt;
    std::string rest;
    // An oversized payload is turned away before it is copied; with_header() then checks the sum
    // of all parts.
    if (!append_string(rest, topic) || payload.size() > kLongestRemainder)
        return std::nullopt;
    if (qos == 1)
        append_u16(rest, packet_id);
    rest.append(payload);
    // QoS sits in bits 1 and 2, retain in bit 0: a retained QoS 1 message starts with 0x33.
    return with_header(static_cast<std::uint8_t>(kPublish | (qos << 1) | (retain ? 1 : 0)), rest);
}

std::string pingreq_packet()
{
    return std::string{static_cast<char>(kPingreq), 0};
}

std::string disconnect_packet()
{
    return std::string{static_cast<char>(kDisconnect), 0};
}

namespace {

// The remaining length each packet that the reader takes must have; none
// for a first byte it does not take (other kinds, or flags set that MQTT
// 3.1.1 reserves).
std::optional<std::size_t> body_size_of(std::uint8_t first)
{
    // The whole byte is compared, flags included, so 0x41 is not taken for a PUBACK.
    switch (first) {
    case kConnack:
    case kPuback:
        return 2;
    case kPingresp:
        return 0;
    default:
        return std::nullopt;
    }
}

}  // namespace

BrokerPacketReader::Result BrokerPacketReader::refuse()
{
    refused_ = true;
    return Result::refused;
}

BrokerPacketReader::Result BrokerPacketReader::read(std::string_view& input)
{
    // Returns at the end of a packet with later bytes still in input, so the caller reads again
    // until input is empty.
    while (!refused_ && !input.empty()) {
        const auto byte = static_cast<std::uint8_t>(input.front());
        input.remove_prefix(1);
        switch (stage_) {
        case Stage::type:
            if (!body_size_of(byte))
                return refuse();
            type_byte_ = byte;
            length_ = 0;
            length_bytes_ = 0;
            body_size_ = 0;
            stage_ = Stage::length;
            break;
        case Stage::length:
            // Refused as soon as the length passes what the packet may have:
            // a body announced is never waited for, let alone kept.
            length_ += static_cast<std::size_t>(byte & 0x7f) << (7 * length_bytes_);
            ++length_bytes_;
            if (length_ > kLargestBody)
                return refuse();
            if (byte & 0x80) {
                // A fifth byte of length is malformed.
                if (length_bytes_ == 4)
                    return refuse();
                break;
            }
            // The optional holds a value here, because the type stage refused every first byte
            // without one.
            if (length_ != *body_size_of(type_byte_))
                return refuse();
            // A PINGRESP ends here: the body stage would take the next packet's first byte.
            if (length_ == 0)
                return finish();
            stage_ = Stage::body;
            break;
        case Stage::body:
            // Stays within body_, as length_ was checked to be exactly 2 before this stage.
            body_[body_size_++] = byte;
            if (body_size_ == length_)
                return finish();
            break;
        }
    }
    return refused_ ? Result::refused : Result::need_more;
}

BrokerPacketReader::Result BrokerPacketReader::finish()
{
    // Reset before the checks, so the next read() starts on a new packet.
    stage_ = Stage::type;
    packet_ = {};
    switch (type_byte_) {
    case kConnack:
        // A clean session never has one present; the other bits are reserved.
        if (body_[0] != 0)
            return refuse();
        packet_.type = BrokerPacketType::connack;
        packet_.return_code = body_[1];
        break;
    case kPuback:
        packet_.type = BrokerPacketType::puback;
        // High byte first, as append_u16() writes it: 0x01 0x2c is id 300.
        packet_.packet_id = static_cast<std::uint16_t>(body_[0] << 8 | body_[1]);
        if (packet_.packet_id == 0)
            return refuse();
        break;
    default:
        packet_.type = BrokerPacketType::pingresp;
        break;
    }
    return Result::packet;
}

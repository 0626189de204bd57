// SPDX-License-Identifier: GPL-3.0-or-later
// The publisher's MQTT packets against MQTT 3.1.1's wire format; the
// reader of the broker's packets: what it takes in pieces of any size, and
// where it stops on anything a publish-only client never asked for; and the
// packet ids of QoS 1 messages, whose PUBACK counts once and only for them.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "publish/mqtt_packets.h"
#include "publish/unacked_messages.h"

namespace {

// Takes ints so that one list can mix character literals with values above 0x7f, which a list of
// char would reject as narrowing where char is signed. Zero bytes are kept, since each value is
// pushed singly and nothing stops at a terminator.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

// Turns a packet into text for comparison, so a mismatch shows readable bytes. An absent packet
// becomes "nothing" while an empty one becomes "", so a builder that refuses cannot be mistaken
// for one that returns no bytes.
std::string hex(const std::optional<std::string>& packet)
{
    if (!packet)
        return "nothing";
    std::string out;
    // Two hex digits, the space and the terminating zero.
    char digits[4];
    // Unsigned matters here: a negative char would be widened to ffffffxx, and the four-byte
    // buffer would cut off the digits that count.
    for (unsigned char c : *packet) {
        std::snprintf(digits, sizeof digits, "%02x ", c);
        out += digits;
    }
    return out;
}

// Compares each builder's output with bytes written out by hand, so an error in the builders
// cannot hide in the expectation. An expected nullopt means that the builder must refuse its
// arguments.
TEST(PublisherPackets, AreWrittenAsMqtt311HasThem)
{
    const std::string will = "{\"online\": false}";
    // Long enough to need two length bytes: 2 + 300 = 302 = 2 * 128 + 46, so 0xae (46 with the
    // continuation bit) and then 0x02. The topic's own length, 300, is 0x01 0x2c.
    const std::string long_topic(300, 'a');
    // In the CONNECT rows the flags byte 0x2e is will retained (0x20), will QoS 1 (0x08), will
    // present (0x04) and clean session (0x02). A user adds 0x80, giving 0xae, and a password adds
    // 0x40, giving 0xee. A password without a user must leave no trace in flags or payload. 65536
    // characters are one more than a two-byte string length can hold.
    const struct {
        const char* what;
        std::optional<std::string> packet;
        std::optional<std::string> expected;
    } cases[] = {
        {"CONNECT without a login: clean session, will QoS 1 retained",
         connect_packet({"c1", 10, "t/s", "off", "", "ignored without a user"}),
         bytes({0x10, 24,  0,   4, 'M', 'Q', 'T', 'T', 4, 0x2e, 0,   10,  0,
                2,    'c', '1', 0, 3,   't', '/', 's', 0, 3,    'o', 'f', 'f'})},
        {"CONNECT with a user and no password", connect_packet({"c", 60, "w", "x", "u", ""}),
         bytes({0x10, 22, 0, 4, 'M', 'Q', 'T', 'T', 4, 0xae, 0, 60, 0, 1, 'c', 0, 1, 'w', 0, 1, 'x', 0, 1, 'u'})},
        {"CONNECT with a user and a password", connect_packet({"c", 10, "w", "x", "u", "pw"}),
         bytes({0x10, 26, 0, 4,   'M', 'Q', 'T', 'T', 4, 0xee, 0, 10, 0,   1,
                'c',  0,  1, 'w', 0,   1,   'x', 0,   1, 'u',  0, 2,  'p', 'w'})},
        {"CONNECT with a password longer than an MQTT string",
         connect_packet({"c", 10, "w", "x", "u", std::string(65536, 'p')}), std::nullopt},
        {"PUBLISH QoS 0 retained", publish_packet("a/b", "42", 0, true, 0),
         bytes({0x31, 7, 0, 3, 'a', '/', 'b', '4', '2'})},
        {"PUBLISH QoS 1 retained, its packet id", publish_packet("a", "x", 1, true, 0x1234),
         bytes({0x33, 6, 0, 1, 'a', 0x12, 0x34, 'x'})},
        {"PUBLISH QoS 1 not retained", publish_packet("a", "", 1, false, 7), bytes({0x32, 5, 0, 1, 'a', 0, 7})},
        {"PUBLISH of 302 bytes after the header: two bytes of length", publish_packet(long_topic, "", 0, false, 0),
         bytes({0x30, 0xae, 0x02, 0x01, 0x2c}) + long_topic},
        {"PUBLISH QoS 2, which this client never sends", publish_packet("a", "x", 2, false, 1), std::nullopt},
        {"PUBLISH QoS 1 without a packet id", publish_packet("a", "x", 1, false, 0), std::nullopt},
        {"PINGREQ", pingreq_packet(), bytes({0xc0, 0})},
        {"DISCONNECT", disconnect_packet(), bytes({0xe0, 0})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(c.packet), hex(c.expected)) << c.what;
}

// A packet the reader must accept, with what it must report. A field that the packet's type does
// not carry is expected to be 0.
struct Legit {
    const char* what;
    std::string bytes;
    BrokerPacketType type;
    int return_code;
    int packet_id;
};

// The order serves the test that reads them all with one reader: return code 5 comes just before a
// PUBACK that expects 0, and id 0x1234 just before a PINGRESP that expects 0, so a value left over
// from the previous packet shows. The id's two bytes differ, so swapping them would show as well.
const Legit kLegit[] = {
    {"CONNACK accepted", bytes({0x20, 2, 0, 0}), BrokerPacketType::connack, 0, 0},
    {"CONNACK refused: not authorised", bytes({0x20, 2, 0, 5}), BrokerPacketType::connack, 5, 0},
    {"PUBACK", bytes({0x40, 2, 0x12, 0x34}), BrokerPacketType::puback, 0, 0x1234},
    {"PINGRESP", bytes({0xd0, 0}), BrokerPacketType::pingresp, 0, 0},
};

void expect_packet(const BrokerPacket& got, const Legit& wanted)
{
    EXPECT_EQ(got.type, wanted.type);
    EXPECT_EQ(got.return_code, wanted.return_code);
    EXPECT_EQ(got.packet_id, wanted.packet_id);
}

TEST(PublisherReadsBrokerPackets, TakesEachPacketInPiecesSplitAtEveryByte)
{
    for (const auto& legit : kLegit) {
        // Split 0 hands over an empty first piece, and the last split holds back one byte, so the
        // first read can never complete the packet.
        for (std::size_t split = 0; split < legit.bytes.size(); ++split) {
            SCOPED_TRACE(std::string(legit.what) + ", split after byte " + std::to_string(split));
            BrokerPacketReader reader;
            std::string_view first = std::string_view(legit.bytes).substr(0, split);
            std::string_view rest = std::string_view(legit.bytes).substr(split);
            EXPECT_EQ(reader.read(first), BrokerPacketReader::Result::need_more);
            // The reader moves the caller's view past what it took; even an incomplete piece must
            // be consumed whole, because the next read gets only the rest.
            EXPECT_TRUE(first.empty());
            ASSERT_EQ(reader.read(rest), BrokerPacketReader::Result::packet);
            EXPECT_TRUE(rest.empty());
            expect_packet(reader.packet(), legit);
        }
    }
}

TEST(PublisherReadsBrokerPackets, TakesPacketsThatArriveTogetherOneAtATime)
{
    std::string all;
    for (const auto& legit : kLegit)
        all += legit.bytes;
    // One view runs through all the reads: each must stop at its packet's end and leave the
    // following bytes for the next call.
    std::string_view input(all);
    BrokerPacketReader reader;
    for (const auto& legit : kLegit) {
        SCOPED_TRACE(legit.what);
        ASSERT_EQ(reader.read(input), BrokerPacketReader::Result::packet);
        expect_packet(reader.packet(), legit);
    }
    EXPECT_TRUE(input.empty());
    // With no input left, the last packet must not be reported a second time.
    EXPECT_EQ(reader.read(input), BrokerPacketReader::Result::need_more);
}

// Given one byte at a time, the reader says no at the byte named: for a
// packet of another kind its first, for a length beyond the packet's the
// length byte that passes it, before any body arrives.
TEST(PublisherReadsBrokerPackets, RefusesWhatAPublishOnlyClientNeverAskedForAtTheFirstByteThatShowsIt)
{
    // Positions count from 0. For 200 bytes, 0xc8 already contributes 72, more than CONNACK's 2,
    // so byte 1 is refused; for 250 MB the first three length bytes contribute nothing, and only
    // byte 4 adds 125 * 128 * 128 * 128. Faults in a body are expected at its last byte.
    const struct {
        const char* what;
        std::string bytes;
        std::size_t refused_at;
    } cases[] = {
        {"PUBLISH QoS 0", bytes({0x30, 5, 0, 1, 't', 'x', 'y'}), 0},
        {"PUBLISH QoS 2 of 64 KiB", bytes({0x34, 0x8a, 0x80, 0x04}), 0},
        {"PUBLISH announcing 250 MB", bytes({0x30, 0x80, 0x80, 0x80, 0x7d}), 0},
        {"PUBREC", bytes({0x50, 2, 0, 1}), 0},
        {"PUBREL", bytes({0x62, 2, 0, 1}), 0},
        {"PUBCOMP", bytes({0x70, 2, 0, 1}), 0},
        {"SUBACK", bytes({0x90, 3, 0, 1, 0}), 0},
        {"UNSUBACK", bytes({0xb0, 2, 0, 1}), 0},
        {"CONNECT", bytes({0x10, 0}), 0},
        {"PINGREQ", bytes({0xc0, 0}), 0},
        {"DISCONNECT", bytes({0xe0, 0}), 0},
        {"type 0, reserved", bytes({0x00, 0}), 0},
        {"type 15, reserved", bytes({0xf0, 0}), 0},
        {"CONNACK with reserved flags set", bytes({0x21, 2, 0, 0}), 0},
        {"PUBACK with reserved flags set", bytes({0x42, 2, 0, 1}), 0},
        {"CONNACK announcing 3 bytes", bytes({0x20, 3, 0, 0, 0}), 1},
        {"CONNACK announcing 250 MB", bytes({0x20, 0x80, 0x80, 0x80, 0x7d}), 4},
        {"CONNACK announcing 200 bytes", bytes({0x20, 0xc8, 0x01}), 1},
        {"CONNACK of 1 byte", bytes({0x20, 1, 0}), 1},
        {"PUBACK of no bytes", bytes({0x40, 0}), 1},
        {"PINGRESP of 1 byte", bytes({0xd0, 1, 0}), 1},
        {"a length that needs a fifth byte", bytes({0x20, 0x80, 0x80, 0x80, 0x80, 0x01}), 4},
        {"CONNACK with a session present, which a clean session never has", bytes({0x20, 2, 1, 0}), 3},
        {"CONNACK with reserved acknowledge flags", bytes({0x20, 2, 0x80, 0}), 3},
        {"PUBACK of packet id 0", bytes({0x40, 2, 0, 0}), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BrokerPacketReader reader;
        // Stays empty if the reader never refuses, which then differs from any expected position.
        std::optional<std::size_t> refused_at;
        for (std::size_t i = 0; i < c.bytes.size() && !refused_at; ++i) {
            std::string_view one = std::string_view(c.bytes).substr(i, 1);
            const auto result = reader.read(one);
            ASSERT_NE(result, BrokerPacketReader::Result::packet);
            if (result == BrokerPacketReader::Result::refused)
                refused_at = i;
        }
        EXPECT_EQ(refused_at, c.refused_at);
        // Once refused, a packet it would take is refused too: the
        // connection is over.
        std::string_view pingresp("\xd0\x00", 2);
        EXPECT_EQ(reader.read(pingresp), BrokerPacketReader::Result::refused);
    }
}

// Steps on one window of ids: add() gives `value` (an id, 0 for none);
// acknowledge(id) gives `value` (1 taken, 0 refused).
struct IdStep {
    enum { add, acknowledge } what;
    // Read only for acknowledge steps; add steps carry 0.
    int id;
    int value;
};

TEST(PublisherPacketIds, APubackCountsOnceAndOnlyForAMessageThatWaits)
{
    const struct {
        const char* what;
        std::vector<IdStep> steps;
        int waiting_after;
    } cases[] = {
        {"acknowledged in turn: the next id follows on",
         {{IdStep::add, 0, 1},
          {IdStep::add, 0, 2},
          {IdStep::acknowledge, 1, 1},
          {IdStep::acknowledge, 2, 1},
          {IdStep::add, 0, 3}},
         1},
        {"acknowledged out of turn, each once",
         {{IdStep::add, 0, 1},
          {IdStep::add, 0, 2},
          {IdStep::add, 0, 3},
          {IdStep::acknowledge, 2, 1},
          {IdStep::acknowledge, 2, 0},
          {IdStep::acknowledge, 3, 1},
          {IdStep::acknowledge, 1, 1},
          {IdStep::acknowledge, 1, 0}},
         0},
        {"ids never handed out",
         {{IdStep::acknowledge, 1, 0},
          {IdStep::add, 0, 1},
          {IdStep::acknowledge, 2, 0},
          {IdStep::acknowledge, 0, 0},
          {IdStep::acknowledge, 65535, 0}},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UnackedMessages ids;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const IdStep& step = c.steps[i];
            const int got = step.what == IdStep::add ? ids.add()
                                                     : ids.acknowledge(static_cast<std::uint16_t>(step.id));
            // Steps build on one another, so after a failure the first one reported is the one to
            // look at.
            EXPECT_EQ(got, step.value) << "step " << i;
        }
        // Refused acknowledgements must leave the count alone: in the last case one add and four
        // refusals leave 1.
        EXPECT_EQ(ids.count(), c.waiting_after);
    }
}

TEST(PublisherPacketIds, AreAtMost64WaitingAndGoRoundPast65535WithoutZero)
{
    UnackedMessages ids;
    // Fills the window with ids 1 to 64, acknowledging none.
    for (int i = 1; i <= UnackedMessages::kMost; ++i)
        ASSERT_EQ(ids.add(), i);
    EXPECT_EQ(ids.add(), 0) << "a 65th while none is acknowledged";
    EXPECT_TRUE(ids.acknowledge(1));
    // The refused add must not use up an id: the next is 65, not 66.
    EXPECT_EQ(ids.add(), 65);

    UnackedMessages round;
    // Each id is acknowledged at once, so the window never fills while 65534 rounds bring the
    // counter to the last id.
    for (int i = 1; i < 65535; ++i)
        ASSERT_TRUE(round.acknowledge(round.add()));
    EXPECT_EQ(round.add(), 65535);
    // Zero is skipped because add() returns it for "no id"; 1 is free again since the first lap.
    EXPECT_EQ(round.add(), 1);
    EXPECT_TRUE(round.waiting(65535));
    // Ids on both sides of the wrap wait together, and the newer is acknowledged first, so the
    // window must not rely on ids growing.
    EXPECT_TRUE(round.acknowledge(1));
    EXPECT_TRUE(round.acknowledge(65535));
    EXPECT_EQ(round.count(), 0);
}

}  // namespace

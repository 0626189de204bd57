// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <vector>

#include "scale/reply_frame.h"

namespace {

// The receive buffer is zero-filled before each read, so a short block
// decodes with zeros in place of the bytes that did not come.
std::optional<Reading> decode_block(const std::vector<std::uint8_t>& block)
{
    std::uint8_t buffer[kReceiveBufferSize] = {};
    // The second bound keeps a block longer than the buffer from writing past its end; the surplus
    // bytes are dropped.
    for (std::size_t i = 0; i < block.size() && i < kReceiveBufferSize; ++i)
        buffer[i] = block[i];
    return decode_reply(buffer);
}

// When is_reply is false the test never compares negative and magnitude, so those rows just carry
// false and 0.
struct Case {
    const char* what;
    std::vector<std::uint8_t> block;
    bool is_reply;
    bool negative;
    std::uint32_t magnitude;
};

// The three bytes after the sign are read high byte first: 0x00, 0x04, 0xD2 is 4 * 256 + 210 =
// 1234. Only '-' makes a reading negative in these rows; a blank or a zero in the sign place
// counts as plus, which is why the tag alone still decodes, as plus 0.
const Case kCases[] = {
    {"tag alone", {'G', 'W'}, true, false, 0},
    {"tag and minus", {'G', 'W', 0x2D}, true, true, 0},
    {"plus 258", {'G', 'W', 0x2B, 0x00, 0x01, 0x02}, true, false, 258},
    {"minus 1234", {'G', 'W', 0x2D, 0x00, 0x04, 0xD2}, true, true, 1234},
    {"blank sign", {'G', 'W', 0x20, 0x00, 0x00, 0x05}, true, false, 5},
    {"zero sign", {'G', 'W', 0x00, 0x00, 0x00, 0x05}, true, false, 5},
    {"high bit is magnitude", {'G', 'W', '+', 0x80, 0x00, 0x00}, true, false, 8388608},
    {"99999", {'G', 'W', '+', 0x01, 0x86, 0x9F}, true, false, 99999},
    {"100000", {'G', 'W', '+', 0x01, 0x86, 0xA0}, true, false, 100000},
    {"largest", {'G', 'W', '-', 0xFF, 0xFF, 0xFF}, true, true, 16777215},
    {"line end after frame", {'G', 'W', '+', 0x00, 0x00, 0x07, '\r', '\n'}, true, false, 7},
    {"lower-case tag", {'g', 'w', '+', 0x00, 0x00, 0x07}, false, false, 0},
    {"stray byte first", {'\n', 'G', 'W', '+', 0x00, 0x00, 0x07}, false, false, 0},
    {"G alone", {'G'}, false, false, 0},
    {"nothing read", {}, false, false, 0},
};

TEST(ReplyFrame, DecodesTagSignAndMagnitudeFromTheStartOfTheBlock)
{
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const auto reading = decode_block(c.block);
        // A mismatch here ends the whole test, so the later rows are not tried; the trace names
        // the row that failed.
        ASSERT_EQ(reading.has_value(), c.is_reply);
        if (reading) {
            EXPECT_EQ(reading->negative, c.negative);
            EXPECT_EQ(reading->magnitude, c.magnitude);
        }
    }
}

struct EncodeCase {
    Reading reading;
    ReplyFrame frame;
};

// The expected bytes are written out by hand, so an error made alike in the encoder and the
// decoder can't cancel out in the round trip.
const EncodeCase kEncodeCases[] = {
    {{false, 0}, {'G', 'W', '+', 0x00, 0x00, 0x00}},
    {{true, 1234}, {'G', 'W', '-', 0x00, 0x04, 0xD2}},
    {{false, 16777215}, {'G', 'W', '+', 0xFF, 0xFF, 0xFF}},
    {{true, 0x1000005}, {'G', 'W', '-', 0x00, 0x00, 0x05}},  // only 24 bits go out
};

TEST(ReplyFrame, EncodesTheBytesAScaleSendsAndDecodesThemBack)
{
    for (const auto& c : kEncodeCases) {
        SCOPED_TRACE(c.reading.magnitude);
        const ReplyFrame frame = encode_reply(c.reading);
        EXPECT_EQ(frame, c.frame);

        const auto back = decode_reply(frame);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->negative, c.reading.negative);
        // The mask allows for the bits lost in encoding: 0x1000005 comes back as 5, while
        // magnitudes up to 16777215 come back unchanged.
        EXPECT_EQ(back->magnitude, c.reading.magnitude & 0xFFFFFFu);
    }
}

}  // namespace

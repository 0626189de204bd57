// SPDX-License-Identifier: GPL-3.0-or-later
#include "scale/reply_frame.h"

#include <algorithm>

namespace {

// Translates between six-byte reply frames and readings. Decoding and encoding share the tag and
// the byte order, so a magnitude within 24 bits survives the round trip.
constexpr std::uint8_t kMinus = 0x2D;  // "-"
constexpr std::uint8_t kPlus = 0x2B;  // "+"

}  // namespace

std::optional<Reading> decode_reply(std::span<const std::uint8_t, kReplyFrameSize> frame)
{
    if (!std::equal(kReplyTag.begin(), kReplyTag.end(), frame.begin()))
        return std::nullopt;
    Reading reading;
    // Anything but a minus reads as positive, including the zero left by a short block.
    reading.negative = frame[2] == kMinus;
    // The bytes 01 E2 40 give 65536 + 57856 + 64 = 123456.
    reading.magnitude = (std::uint32_t{frame[3]} << 16) | (std::uint32_t{frame[4]} << 8) | frame[5];
    return reading;
}

std::optional<Reading> decode_reply(std::span<const std::uint8_t, kReceiveBufferSize> buffer)
{
    return decode_reply(buffer.first<kReplyFrameSize>());
}

ReplyFrame encode_reply(const Reading& reading)
{
    const std::uint32_t m = reading.magnitude & 0xFFFFFFu;
    return {kReplyTag[0],
            kReplyTag[1],
            reading.negative ? kMinus : kPlus,
            static_cast<std::uint8_t>(m >> 16),
            static_cast<std::uint8_t>(m >> 8),
            static_cast<std::uint8_t>(m)};
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "scale/reply_frame.h"

namespace {

constexpr std::uint8_t kTag0 = 0x47;  // "G"
constexpr std::uint8_t kTag1 = 0x57;  // "W"
constexpr std::uint8_t kMinus = 0x2D;
constexpr std::uint8_t kPlus = 0x2B;

}  // namespace

std::optional<Reading> decode_reply(const std::uint8_t* buffer)
{
    if (buffer[0] != kTag0 || buffer[1] != kTag1)
        return std::nullopt;
    Reading reading;
    reading.negative = buffer[2] == kMinus;
    reading.magnitude = (std::uint32_t{buffer[3]} << 16) | (std::uint32_t{buffer[4]} << 8) | buffer[5];
    return reading;
}

void encode_reply(const Reading& reading, std::uint8_t out[6])
{
    const std::uint32_t m = reading.magnitude & 0xFFFFFFu;
    out[0] = kTag0;
    out[1] = kTag1;
    out[2] = reading.negative ? kMinus : kPlus;
    out[3] = static_cast<std::uint8_t>(m >> 16);
    out[4] = static_cast<std::uint8_t>(m >> 8);
    out[5] = static_cast<std::uint8_t>(m);
}

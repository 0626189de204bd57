// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

// One scale reading: "G", "W", a sign byte ("-" for negative), then a 24-bit
// magnitude, most significant byte first.
struct Reading {
    bool negative = false;
    std::uint32_t magnitude = 0;
};

inline constexpr std::size_t kReceiveBufferSize = 30;

// Decodes the block at the start of a zero-filled receive buffer of at least
// six bytes; nothing when the block is not a reply frame.
std::optional<Reading> decode_reply(const std::uint8_t* buffer);

// The bytes a scale sends for a reading (the simulator's side).
void encode_reply(const Reading& reading, std::uint8_t out[6]);

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "scale/commands.h"

// One scale reading: "G", "W", a sign byte ("-" for negative), then a 24-bit
// magnitude, most significant byte first.
struct Reading {
    bool negative = false;
    std::uint32_t magnitude = 0;
};

// The scale answers a poll with the poll's own two letters first.
inline constexpr std::array<std::uint8_t, 2> kReplyTag = kPollCommand;
inline constexpr std::size_t kReplyFrameSize = 6;
using ReplyFrame = std::array<std::uint8_t, kReplyFrameSize>;

inline constexpr std::size_t kReceiveBufferSize = 30;

// The reading a frame carries; nothing when it does not start with the tag.
std::optional<Reading> decode_reply(std::span<const std::uint8_t, kReplyFrameSize> frame);
// The same for the block at the start of a zero-filled receive buffer, so a
// short block decodes with zeros in place of the bytes that did not come.
std::optional<Reading> decode_reply(std::span<const std::uint8_t, kReceiveBufferSize> buffer);

// The bytes a scale sends for a reading (the simulator's side); a magnitude
// beyond 24 bits keeps its low 24.
ReplyFrame encode_reply(const Reading& reading);

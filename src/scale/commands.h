// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <array>
#include <cstdint>

// Scale commands, each byte sent by its own write.
inline constexpr std::array<std::uint8_t, 2> kPollCommand{0x47, 0x57};        // "GW"
inline constexpr std::array<std::uint8_t, 3> kTareCommand{0x54, 0x0D, 0x0A};  // "T\r\n"
inline constexpr std::array<std::uint8_t, 3> kZeroCommand{0x5A, 0x0D, 0x0A};  // "Z\r\n"
inline constexpr int kPollIntervalMs = 333;

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <array>
#include <cstdint>
#include <span>

class SerialPort;

// Scale commands, each byte sent by its own write.
inline constexpr std::array<std::uint8_t, 2> kPollCommand{0x47, 0x57};  // "GW"
inline constexpr std::array<std::uint8_t, 3> kTareCommand{0x54, 0x0D, 0x0A};  // "T\r\n"
inline constexpr std::array<std::uint8_t, 3> kZeroCommand{0x5A, 0x0D, 0x0A};  // "Z\r\n"
inline constexpr int kPollIntervalMs = 333;

// Sends a command while connected, nothing otherwise. None waits for an
// answer: replies are shown whenever they arrive. A write refused by the
// system throws and ends the command at that byte.
void send_command(SerialPort& port, bool connected, std::span<const std::uint8_t> command);

// SPDX-License-Identifier: GPL-3.0-or-later
#include "scale/receive_block.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

namespace {

// Gives the rest of a frame time to arrive after its first bytes were seen.
constexpr auto kReceivePause = std::chrono::milliseconds(30);

}  // namespace

void receive_block(SerialPort& port, int count, const std::function<void(const Reading&)>& show)
{
    std::this_thread::sleep_for(kReceivePause);
    std::array<std::uint8_t, kReceiveBufferSize> buffer{};
    // Only the bytes counted before the pause: the rest of a frame that came
    // during it is purged below, never taken as a weight.
    port.read(buffer.data(), std::clamp(count, 0, static_cast<int>(buffer.size())));

    if (const auto reading = decode_reply(buffer)) {
        try {
            show(*reading);
        } catch (...) {
            // A reading that cannot be shown is dropped; the purge still runs.
        }
    }
    port.purge();
}

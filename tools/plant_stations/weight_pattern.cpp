// SPDX-License-Identifier: GPL-3.0-or-later
#include "plant_stations/weight_pattern.h"

#include <cstdint>

namespace {

// Computes a load from the station's index and the elapsed time alone, keeping nothing between
// calls. The four phases add up to 11,000 ms, so the scale stays empty for the last second of each
// cycle.
constexpr std::int64_t kCycleMs = 12000;
constexpr std::int64_t kRampUpMs = 4000;
constexpr std::int64_t kSettleMs = 1000;
constexpr std::int64_t kSteadyMs = 3000;
constexpr std::int64_t kRampDownMs = 3000;
// Stations start this far apart in the cycle.
constexpr std::int64_t kOffsetMs = 373;

std::int64_t between(std::int64_t from, std::int64_t to, std::int64_t elapsed, std::int64_t span)
{
    return from + (to - from) * elapsed / span;
}

}  // namespace

Reading station_load(int station, std::chrono::milliseconds since_start)
{
    const std::int64_t load = 1000 + (station * 7919) % 40000;
    const std::int64_t overshoot = load + load / 25;
    // Empty is a little below zero on some scales.
    const std::int64_t empty = station % 3 == 0 ? -(station % 7) : 0;
    // Each failed test below has taken its phase off t, so t counts from the start of the phase
    // being tested. Station 1 at 5,000 ms: 5,373, then 1,373, then 373, which is steady at 8,919.
    std::int64_t t = (since_start.count() + station * kOffsetMs) % kCycleMs;
    std::int64_t value = empty;
    if (t < kRampUpMs) {
        value = between(empty, overshoot, t, kRampUpMs);
    } else if ((t -= kRampUpMs) < kSettleMs) {
        value = between(overshoot, load, t, kSettleMs);
    } else if ((t -= kSettleMs) < kSteadyMs) {
        value = load;
    } else if ((t -= kSteadyMs) < kRampDownMs) {
        value = between(load, empty, t, kRampDownMs);
    }
    return {value < 0, static_cast<std::uint32_t>(value < 0 ? -value : value)};
}

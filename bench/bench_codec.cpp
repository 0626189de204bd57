// SPDX-License-Identifier: GPL-3.0-or-later
#include <benchmark/benchmark.h>

#include <cstdint>

#include "scale/reply_frame.h"
#include "scale/weight_text.h"

namespace {

void BM_DecodeAndFormat(benchmark::State& state)
{
    std::uint32_t magnitude = 0;
    for (auto _ : state) {
        // Encoding runs inside the timed loop, so its cost counts too.
        const ReplyFrame frame = encode_reply(Reading{false, magnitude});
        const auto reading = decode_reply(frame);
        benchmark::DoNotOptimize(weight_text(reading->magnitude, "."));
        // An odd step visits every 24-bit value before repeating; the 13th, to 102947, passes
        // 99999, where the text turns to exponent notation.
        magnitude = (magnitude + 7919) & 0xFFFFFF;
    }
}
BENCHMARK(BM_DecodeAndFormat);

}  // namespace

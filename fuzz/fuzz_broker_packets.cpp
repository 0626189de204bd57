// SPDX-License-Identifier: GPL-3.0-or-later
// The reader of the broker's packets on whatever a broker may send: cut into
// pieces of any size it takes the same packets, and refuses at the same
// point, as given one byte at a time; and what it takes is only ever one of
// the three kinds, with the fields those may have.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "publish/mqtt_packets.h"

namespace {

// Each packet taken as a number, then -1 for a refusal.
std::vector<long> read_all(std::string_view input, std::size_t piece)
{
    BrokerPacketReader reader;
    std::vector<long> seen;
    while (!input.empty()) {
        std::string_view chunk = input.substr(0, piece);
        input.remove_prefix(chunk.size());
        while (!chunk.empty()) {
            const auto result = reader.read(chunk);
            if (result == BrokerPacketReader::Result::refused) {
                seen.push_back(-1);
                return seen;
            }
            if (result == BrokerPacketReader::Result::packet) {
                const BrokerPacket& p = reader.packet();
                const bool fits = (p.type == BrokerPacketType::connack && p.packet_id == 0) ||
                    (p.type == BrokerPacketType::puback && p.packet_id != 0 && p.return_code == 0) ||
                    (p.type == BrokerPacketType::pingresp && p.packet_id == 0 && p.return_code == 0);
                if (!fits)
                    std::abort();
                seen.push_back(static_cast<long>(p.type) << 24 | p.return_code << 16 | p.packet_id);
            }
        }
    }
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte says how the rest is cut.
    const std::size_t piece = data[0] % 32 + 1;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    if (read_all(input, piece) != read_all(input, 1))
        std::abort();
    return 0;
}

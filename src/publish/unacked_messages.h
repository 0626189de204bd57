// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The QoS 1 messages of one connection that the broker has not yet
// acknowledged, by packet id. Ids are handed out in turn; a PUBACK counts
// only for one of them, and only once: any other was never asked for. A
// fixed window, so a broker that acknowledges nothing costs no memory.

#include <cstdint>

class UnackedMessages {
public:
    // More than this many waiting: the broker takes no QoS 1 message.
    static constexpr int kMost = 64;

    // The id for the next message; 0 when kMost already wait.
    std::uint16_t add();
    // False when the id is not waiting: never handed out, or acknowledged.
    bool acknowledge(std::uint16_t id);
    bool waiting(std::uint16_t id) const;
    int count() const { return count_; }

private:
    std::uint16_t oldest_ = 1;  // packet ids run from 1 to 65535
    int count_ = 0;  // ids oldest_ and the count_ - 1 after it
    std::uint64_t acknowledged_ = 0;  // bit i: the i-th of them is acknowledged
};

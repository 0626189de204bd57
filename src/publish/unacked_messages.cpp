// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/unacked_messages.h"

namespace {

constexpr int kIds = 0xffff;  // 0 is no packet id

// How many ids after `from` comes `to`, going round after 65535.
int distance(std::uint16_t from, std::uint16_t to)
{
    return (to - from + kIds) % kIds;
}

std::uint16_t after(std::uint16_t id, int steps)
{
    return static_cast<std::uint16_t>((id - 1 + steps) % kIds + 1);
}

}  // namespace

std::uint16_t UnackedMessages::add()
{
    if (count_ == kMost)
        return 0;
    return after(oldest_, count_++);
}

bool UnackedMessages::acknowledge(std::uint16_t id)
{
    if (!waiting(id))
        return false;
    acknowledged_ |= std::uint64_t{1} << distance(oldest_, id);
    // Acknowledged from the oldest on: those ids are free again.
    while (count_ > 0 && (acknowledged_ & 1) != 0) {
        acknowledged_ >>= 1;
        oldest_ = after(oldest_, 1);
        --count_;
    }
    return true;
}

bool UnackedMessages::waiting(std::uint16_t id) const
{
    if (id == 0)
        return false;
    const int d = distance(oldest_, id);
    return d < count_ && (acknowledged_ & (std::uint64_t{1} << d)) == 0;
}

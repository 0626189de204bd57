// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/serial_faults.h"

#include <atomic>

namespace {

std::atomic<SystemCode> injected_faults[static_cast<int>(FaultPoint::read) + 1] = {};

std::atomic<SystemCode>& injected(FaultPoint point)
{
    return injected_faults[static_cast<int>(point)];
}

}  // namespace

void inject_fault(FaultPoint point, SystemCode code)
{
    injected(point).store(code);
}

SystemCode take_fault(FaultPoint point)
{
    auto& slot = injected(point);
    // A plain load first: the common case, nothing injected, writes nothing.
    return slot.load(std::memory_order_relaxed) == 0 ? 0 : slot.exchange(0);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Failures a test can hand to the port's next call of one kind, as a driver
// or a device can make that call fail: the only way to reach what the port
// does then without broken hardware. Each injected failure is met once, by
// whichever port makes that call next.

#include "serial/serial_common.h"

enum class FaultPoint {
    watch_wait,  // the watcher's wait for events on the device
    read,  // a read of the received bytes
};

// The next call at point fails with code (nonzero); 0 withdraws it.
void inject_fault(FaultPoint point, SystemCode code);

// The port's side: the code injected for point, taken once, or 0.
SystemCode take_fault(FaultPoint point);

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <memory>

#include "publish/publish_settings.h"
#include "publish/publisher.h"

// Publishes to the broker of settings from a thread of its own, which
// connects, reconnects with a growing pause (at most 30 s) and sends only
// the latest weight and state. The calls from the UI thread only leave their
// news for that thread and wake it. Destroying the publisher sends the
// offline state, when it can within a short time, and disconnects.
std::unique_ptr<Publisher> start_mqtt_publisher(const PublishSettings& settings, PublishStatusCallback status);

// How many publishing threads are still running. Closing a publisher waits
// for its thread only a short while and leaves one stuck in a name lookup to
// end alone; this shows whether one was left.
int running_publisher_threads();

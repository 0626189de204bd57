// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows program is linked statically, the publisher included.
#include "publish/publisher_loader.h"

#include "publish/mqtt_publisher.h"

StartedPublisher start_publisher(const PublishSettings& settings, PublishStatusCallback status)
{
    return {start_mqtt_publisher(settings, std::move(status)), {}, {}};
}

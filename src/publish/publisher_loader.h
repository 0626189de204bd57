// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Starts the MQTT publisher for the window. On Linux the publisher is a
// module beside the program, loaded only here, the first time a station
// publishes: without a broker the process maps neither it nor OpenSSL. The
// Windows program has it built in.

#include <memory>
#include <string>

#include "publish/publish_settings.h"
#include "publish/publisher.h"

struct StartedPublisher {
    std::unique_ptr<Publisher> publisher;  // null when problem says why
    std::string problem;  // for the status panel
    std::string detail;  // what the system said, for the panel's tooltip
};

StartedPublisher start_publisher(const PublishSettings& settings, PublishStatusCallback status);

// The module's file name, beside the program.
inline constexpr char kPublisherModuleName[] = "scale-display-mqtt.so";

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The [Publish] section of the settings file: where the readings go.

#include <optional>
#include <string>
#include <string_view>

#include "publish/panel_text.h"

struct BrokerAddress {
    std::string host;
    int port = 1883;
    bool tls = false;

    bool operator==(const BrokerAddress&) const = default;
};

// "mqtt://host[:port]" or "mqtts://host[:port]" (1883 and 8883 when no port
// is given); an IPv6 host goes in brackets. Nothing for any other text.
std::optional<BrokerAddress> parse_broker(std::string_view text);

// The first level of every topic when the section names none.
inline constexpr std::string_view kDefaultTopic = "scale-display";

struct PublishSettings {
    BrokerAddress broker;
    std::string station;  // none given: the computer's name (host_name.h)
    std::string topic{kDefaultTopic};
    std::string user;
    std::string password;
    std::string ca_file;  // empty: the system's CAs

    // <topic>/<station>/weight and .../state: what a board subscribes to
    // with one + in the station's place.
    std::string weight_topic() const { return topic_of("weight"); }
    std::string state_topic() const { return topic_of("state"); }

private:
    std::string topic_of(std::string_view leaf) const { return topic + "/" + station + "/" + std::string(leaf); }
};

struct PublishConfig {
    bool enabled = false;  // a Broker is set
    std::string error;  // set when the section cannot be used as it stands
    PublishSettings settings;
};

// Where publishing's settings are kept for a station whose settings file
// others may change; a build may name another place.
#ifndef SCALE_DISPLAY_PUBLISH_FILE
#define SCALE_DISPLAY_PUBLISH_FILE "/etc/scale-display/publish.ini"
#endif

// What the panel says when a settings file that others may change holds a
// [Publish] section: it is not used, whatever it says.
inline const std::string kSharedSectionIgnored = mqtt_panel_text("off in shared settings");

// Reads the section once. Without a Broker key, or with an empty one,
// publishing is off. A "Password file" names a file whose first line is the
// password, so that the settings file need not hold it.
//
// The section is read from the settings file when nobody but root and the
// running user may change that file (a user's own build, the Windows
// program). Otherwise it comes from publish_file, and only when that file and
// every folder above it are root's and closed to others, with a password
// file that is root's too: an operator who could name the broker could
// have the running user's secrets sent to a broker of their own.
PublishConfig read_publish_config(const std::string& settings_path, const std::string& publish_file);
PublishConfig read_publish_config(const std::string& settings_path);

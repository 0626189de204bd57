// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What plant-stations is told on its command line.

#include <optional>
#include <string>
#include <vector>

#include "publish/publish_settings.h"

struct PlantOptions {
    int stations = 10;
    std::string prefix = "station";
    std::string port = "/dev/ttyUSB0";  // the port name the stations report
    std::string separator;  // empty: the user's locale, as the window reads it
    PublishSettings publish;  // all but the station's name
    // Counted from the first station: these unplug, the next ones fall
    // silent, after event_after seconds; the last `dying` ones run in a
    // process of their own that is killed after die_after seconds.
    int unplugged = 0;
    int silent = 0;
    double event_after = 2;
    int dying = 0;
    double die_after = 0;
    double seconds = 0;  // 0: until SIGINT or SIGTERM
};

struct ParsedOptions {
    std::optional<PlantOptions> options;
    std::string error;  // why not, when options is empty
};

ParsedOptions parse_plant_options(const std::vector<std::string>& words);

// The station's name: prefix-0001 for the first.
std::string station_name(const std::string& prefix, int index);

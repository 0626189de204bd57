// SPDX-License-Identifier: GPL-3.0-or-later
#include "plant_stations/plant_options.h"

#include <charconv>
#include <cstdio>

#include "platform/named_file_read.h"

namespace {

// Turns the words of the command line into a PlantOptions, or into one error message and no
// options. Words are taken in pairs of option and value, and a repeated option overwrites its
// earlier value. Numbers are checked as they come; the broker address, the password file and the
// limits that span several options wait until the loop has ended, so the order of the options does
// not matter.
bool read_int(const std::string& text, int& out)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc{} && end == text.data() + text.size() && out >= 0;
}

bool read_seconds(const std::string& text, double& out)
{
    try {
        std::size_t used = 0;
        out = std::stod(text, &used);
        // stod stops at the first character it cannot use, so "2s" gives used = 1 and is refused.
        // NaN fails the comparison with zero; empty or out-of-range text throws.
        return used == text.size() && out >= 0;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

std::string station_name(const std::string& prefix, int index)
{
    char number[16];
    std::snprintf(number, sizeof number, "%04d", index + 1);
    return prefix + "-" + number;
}

ParsedOptions parse_plant_options(const std::vector<std::string>& words)
{
    PlantOptions o;
    std::string broker, password_file, die_after;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // No option stands alone: a last word without a partner is refused before its name is
        // looked at.
        if (i + 1 >= words.size())
            return {std::nullopt, word + " wants a value"};
        const std::string& value = words[++i];
        bool ok = true;
        if (word == "--stations")
            ok = read_int(value, o.stations) && o.stations > 0 && o.stations <= 9999;
        else if (word == "--broker")
            broker = value;
        else if (word == "--topic")
            o.publish.topic = value;
        else if (word == "--prefix")
            o.prefix = value;
        else if (word == "--port-name")
            o.port = value;
        else if (word == "--separator")
            o.separator = value;
        else if (word == "--user")
            o.publish.user = value;
        else if (word == "--password-file")
            password_file = value;
        else if (word == "--ca-file")
            o.publish.ca_file = value;
        else if (word == "--unplugged")
            ok = read_int(value, o.unplugged);
        else if (word == "--silent")
            ok = read_int(value, o.silent);
        else if (word == "--after")
            ok = read_seconds(value, o.event_after);
        else if (word == "--dying")
            ok = read_int(value, o.dying);
        else if (word == "--die-after")
            ok = read_seconds(value, o.die_after);
        else if (word == "--seconds")
            ok = read_seconds(value, o.seconds);
        else
            return {std::nullopt, "unknown option " + word};
        if (!ok)
            return {std::nullopt, word + ": " + value + " not understood"};
    }
    const auto address = parse_broker(broker);
    if (!address)
        return {std::nullopt, "--broker mqtt://host[:port] or mqtts://host[:port] is needed"};
    o.publish.broker = *address;
    if (!password_file.empty()) {
        // The file is the user's own, named on their own command line.
        const auto password = read_password_file(password_file, PasswordFileOwners::root_or_user);
        if (!password)
            return {std::nullopt, "password file " + password_file + " unreadable"};
        o.publish.password = *password;
    }
    // The three groups must not overlap, as the first two count from the first station and the
    // dying ones from the last. With 10 stations, 3 + 2 + 5 fits and 3 + 2 + 6 is refused.
    if (o.unplugged + o.silent + o.dying > o.stations)
        return {std::nullopt, "more stations unplugged, silent and dying than --stations"};
    // die_after starts at 0, so leaving the option out and giving 0 are both caught here.
    if (o.dying > 0 && o.die_after <= 0)
        return {std::nullopt, "--dying wants --die-after"};
    return {o, {}};
}

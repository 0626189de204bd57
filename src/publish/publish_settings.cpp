// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/publish_settings.h"

#include <cctype>
#include <charconv>

#include "platform/ini_file.h"
#include "publish/settings_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr std::string_view kSection = "Publish";

bool starts_with_nocase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

// A level of a topic that a client may publish to: no wildcards, no NUL.
bool publishable(std::string_view level)
{
    return !level.empty() && level.find_first_of(std::string_view("+#\0", 3)) == std::string_view::npos;
}

}  // namespace

std::optional<BrokerAddress> parse_broker(std::string_view text)
{
    BrokerAddress address;
    if (starts_with_nocase(text, "mqtts://")) {
        address.tls = true;
        address.port = 8883;
        text.remove_prefix(8);
    } else if (starts_with_nocase(text, "mqtt://")) {
        text.remove_prefix(7);
    } else {
        return std::nullopt;
    }
    if (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    std::string_view port_text;
    const bool bracketed = !text.empty() && text.front() == '[';
    if (bracketed) {
        const auto close = text.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        address.host = std::string(text.substr(1, close - 1));
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return std::nullopt;
            port_text = rest.substr(1);
            if (port_text.empty())
                return std::nullopt;
        }
    } else {
        const auto colon = text.rfind(':');
        address.host = std::string(text.substr(0, colon));
        if (colon != std::string_view::npos) {
            port_text = text.substr(colon + 1);
            if (port_text.empty())
                return std::nullopt;
        }
    }
    if (address.host.empty() || address.host.find_first_of(bracketed ? "/@ []" : "/@ :[]") != std::string::npos)
        return std::nullopt;
    if (!port_text.empty()) {
        int port = 0;
        const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
        if (error != std::errc() || end != port_text.data() + port_text.size() || port < 1 || port > 65535)
            return std::nullopt;
        address.port = port;
    }
    return address;
}

std::string host_name()
{
#ifdef _WIN32
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    if (GetComputerNameA(name, &size))
        return std::string(name, size);
    return "station";
#else
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) == 0 && name[0] != '\0')
        return name;
    return "station";
#endif
}

PublishConfig read_publish_config(const std::string& settings_path)
{
    PublishConfig config;
    const auto key = [&](std::string_view name, std::string_view fallback = {}) {
        return read_profile_string(kSection, name, fallback, settings_path);
    };
    const std::string broker = key("Broker");
    if (broker.empty())
        return config;
    config.enabled = true;
    PublishSettings& s = config.settings;
    if (const auto address = parse_broker(broker)) {
        s.broker = *address;
    } else {
        config.error = "MQTT: Broker not understood";
        return config;
    }
    s.station = key("Station");
    if (s.station.empty())
        s.station = host_name();
    s.topic = key("Topic", "scale-display");
    if (s.topic.empty())
        s.topic = "scale-display";
    if (!publishable(s.topic) || !publishable(s.station)) {
        config.error = "MQTT: Topic or Station unusable";
        return config;
    }
    s.user = key("User");
    s.password = key("Password");
    const std::string password_file = key("Password file");
    if (!password_file.empty()) {
        const auto owners = others_may_change(settings_path) ? PasswordFileOwners::root
                                                             : PasswordFileOwners::root_or_user;
        const auto password = read_password_file(password_file, owners);
        if (!password) {
            config.error = "MQTT: Password file unreadable";
            return config;
        }
        s.password = *password;
    }
    s.ca_file = key("CA file");
    if (!s.ca_file.empty() && !is_regular_file(s.ca_file)) {
        config.error = "MQTT: CA file unreadable";
        return config;
    }
    return config;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/publish_settings.h"

#include <cctype>
#include <charconv>

#include "platform/host_name.h"
#include "platform/named_file_read.h"
#include "platform/settings_store.h"
#include "platform/text_encoding.h"
#include "text/ini_text.h"

#ifndef _WIN32
#include "platform/root_folders.h"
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

// A level of a topic that a client may publish to: no wildcards, and UTF-8
// without control characters, which brokers refuse (then no will is set and
// nothing is published, with no sign of why).
bool publishable(std::string_view level)
{
    if (level.empty() || level.find_first_of("+#") != std::string_view::npos || !is_utf8(level))
        return false;
    for (std::size_t i = 0; i < level.size(); ++i) {
        const auto byte = static_cast<unsigned char>(level[i]);
        const bool c1 = byte == 0xC2 && i + 1 < level.size() && static_cast<unsigned char>(level[i + 1]) <= 0x9F;
        if (byte < 0x20 || byte == 0x7F || c1)
            return false;
    }
    return true;
}

// The section's keys from one settings text, and whose password files to
// take when it names one.
PublishConfig config_from(const std::string& text, PasswordFileOwners password_owners)
{
    PublishConfig config;
    const auto key = [&](std::string_view name, std::string_view fallback = {}) {
        return profile_value(text, kSection, name).value_or(std::string(fallback));
    };
    const std::string broker = key("Broker");
    if (broker.empty())
        return config;
    config.enabled = true;
    PublishSettings& s = config.settings;
    if (const auto address = parse_broker(broker)) {
        s.broker = *address;
    } else {
        config.error = mqtt_panel_text("Broker not understood");
        return config;
    }
    s.station = key("Station");
    if (s.station.empty())
        s.station = host_name();
    s.topic = key("Topic", kDefaultTopic);
    if (s.topic.empty())
        s.topic = kDefaultTopic;
    if (!publishable(s.topic) || !publishable(s.station)) {
        config.error = mqtt_panel_text("Topic or Station unusable");
        return config;
    }
    s.user = key("User");
    s.password = key("Password");
    const std::string password_file = key("Password file");
    if (!password_file.empty()) {
        const auto password = read_password_file(password_file, password_owners);
        if (!password) {
            config.error = mqtt_panel_text("Password file unreadable");
            return config;
        }
        s.password = *password;
    }
    s.ca_file = key("CA file");
    if (!s.ca_file.empty() && !is_regular_file(s.ca_file)) {
        config.error = mqtt_panel_text(kCaFileUnreadable);
        return config;
    }
    return config;
}

#ifndef _WIN32
// Publishing's settings from the file that only root may change, for a
// station whose settings file every operator may edit.
PublishConfig config_from_root_file(const std::string& publish_file, bool shared_names_a_broker)
{
    PublishConfig off_here;
    if (shared_names_a_broker) {
        off_here.enabled = true;
        off_here.error = std::string(kSharedSectionIgnored);
    }
    if (nothing_named(publish_file))
        return off_here;
    PublishConfig config;
    const auto text = only_root_controls_folders_of(publish_file)
        ? read_small_file(publish_file, kMaxSettingsFileSize, PasswordFileOwners::root)
        : std::nullopt;
    if (!text) {
        config.enabled = true;
        config.error = mqtt_panel_text("publish.ini not root's own");
        return config;
    }
    config = config_from(*text, PasswordFileOwners::root);
    return config.enabled ? config : off_here;
}
#endif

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

PublishConfig read_publish_config(const std::string& settings_path)
{
    return read_publish_config(settings_path, SCALE_DISPLAY_PUBLISH_FILE);
}

PublishConfig read_publish_config(const std::string& settings_path, const std::string& publish_file)
{
    std::string text;
    LoadedFrom from;
    const bool loaded = load_settings_file(settings_path, text, &from) == LoadResult::ok;
    if (!loaded)
        text.clear();
#ifndef _WIN32
    // Whoever may change the settings file could name a broker of theirs
    // and a secret of the running user's (or root's) to be sent to it. Judged
    // by what the text was read from: a second look at the name could find
    // another file, and the text may be the journal's. When that cannot be
    // told, the file counts as shared.
    if (!loaded || others_may_have_written(from))
        return config_from_root_file(publish_file, !profile_value(text, kSection, "Broker").value_or("").empty());
#else
    (void)publish_file;
#endif
    return config_from(text, PasswordFileOwners::root_or_user);
}

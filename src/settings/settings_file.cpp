// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/settings_file.h"

#include <stdexcept>
#include <string_view>

#include "platform/ini_file.h"
#include "settings/settings_values.h"

namespace {

// Moves the settings between a StoredSettings and the profile file, with one table of section and
// key names used by both directions, so that what is written is found again on reading. Reading
// starts from a default StoredSettings and replaces it field by field, while writing gathers all
// entries first and hands them over in a single call.
struct Key {
    const char* section;
    const char* name;
};

constexpr Key kPortName{"Com port", "Number"};
constexpr Key kSpeed{"Com port", "Speed, bps"};
constexpr Key kParity{"Com port", "Parity"};
constexpr Key kStopBits{"Com port", "Stop bits"};
constexpr Key kDataBits{"Com port", "Data bits"};
constexpr Key kControlRts{"Com port", "RTS control"};
constexpr Key kAutoOpen{"Com port", "Auto"};
constexpr Key kDelay{"Misc", "Delay"};

}  // namespace

StoredSettings read_settings(const std::string& path)
{
    const auto read = [&path](Key key, const std::string& default_text) {
        return read_profile_string(key.section, key.name, default_text, path);
    };
    // The defaults in the struct serve as the fallbacks: each field is still at its default when
    // it is passed to its own read.
    StoredSettings settings;
    settings.port_name = read(kPortName, settings.port_name);
    settings.speed = read(kSpeed, settings.speed);
    settings.parity = read(kParity, settings.parity);
    settings.stop_bits = read(kStopBits, settings.stop_bits);
    settings.data_bits = read(kDataBits, settings.data_bits);
    // The flags and the delay are read with an empty default text, and their present value goes to
    // the conversion as its second argument instead.
    settings.control_rts = setting_to_bool(read(kControlRts, ""), settings.control_rts);
    settings.auto_open = setting_to_bool(read(kAutoOpen, ""), settings.auto_open);
    // The number from the file passes through delay_position_from_setting before it is stored, so
    // the raw value never reaches the field.
    settings.delay = delay_position_from_setting(setting_to_int(read(kDelay, ""), settings.delay));
    return settings;
}

void write_settings(const StoredSettings& settings, const std::string& path)
{
    const auto entry = [](Key key, std::string_view value) { return ProfileEntry{key.section, key.name, value}; };
    // Both texts are literals, so the returned view stays valid after the lambda ends.
    const auto flag = [](bool set) { return std::string_view(set ? "1" : "0"); };
    // The entry lambda takes a view, so the digits need a named string that lives until the save
    // is done.
    const std::string delay = std::to_string(settings.delay);
    // One save for all eight: two operators closing at once, or a close cut
    // off, must leave one whole set of settings, never a mixture.
    const ProfileEntry entries[] = {
        entry(kPortName, settings.port_name),
        entry(kSpeed, settings.speed),
        entry(kParity, settings.parity),
        entry(kStopBits, settings.stop_bits),
        entry(kDataBits, settings.data_bits),
        entry(kControlRts, flag(settings.control_rts)),
        entry(kAutoOpen, flag(settings.auto_open)),
        entry(kDelay, delay),
    };
    if (!write_profile_strings(entries, path))
        throw std::runtime_error("Unable to write to " + path);
}

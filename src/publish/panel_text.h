// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What publishing shows in the window's last status panel. Every text starts
// alike, so that the operator tells it from what the scale's link says.

#include <string>
#include <string_view>

inline std::string mqtt_panel_text(std::string_view what)
{
    std::string text = "MQTT: ";
    text += what;
    return text;
}

// Said both when the settings are read and when a connection finds it so.
inline constexpr std::string_view kCaFileUnreadable = "CA file unreadable";

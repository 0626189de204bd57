// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/publish_messages.h"

#include <cstdio>

#include "publish/panel_text.h"

// Turns publishing's statuses and readings into text: lines for the status panel and JSON payloads
// for the weight and state messages. The payloads are joined from strings, with json_string()
// quoting the free text and utc_time_text() giving the time. WeightPacer stands apart: it
// remembers the last text it let through and decides whether a reading is due.
std::string publish_status_text(PublishStatus status)
{
    switch (status) {
    case PublishStatus::connecting:
        return mqtt_panel_text("connecting");
    case PublishStatus::connected:
        return mqtt_panel_text("connected");
    case PublishStatus::retrying:
        return mqtt_panel_text("no broker, retrying");
    case PublishStatus::refused:
        return mqtt_panel_text("login refused, retrying");
    case PublishStatus::ca_file_unreadable:
        return mqtt_panel_text(kCaFileUnreadable);
    case PublishStatus::tls_failed:
        return mqtt_panel_text("TLS set-up failed");
    }
    return {};
}

std::string utc_time_text(std::chrono::system_clock::time_point time)
{
    // The calendar of the standard library: no gmtime, which Windows's C
    // library refuses for times before 1970.
    using namespace std::chrono;
    // floor rounds towards the past, so the time of day is never negative: one millisecond before
    // 1970 gives 1969-12-31T23:59:59.999Z.
    const auto day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{floor<milliseconds>(time - day)};
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return text;
}

std::string json_string(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and be escaped as a
        // control character.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;  // UTF-8 passes as it stands
        }
    }
    out += '"';
    return out;
}

std::string weight_message(const PublishedReading& reading, std::uint64_t seq)
{
    // The magnitude is whole: the value is exact with one decimal.
    std::string weight = std::to_string(reading.magnitude) + ".0";
    // The sign is kept apart from the magnitude: 125 with negative set gives -125.0.
    if (reading.negative)
        weight.insert(0, 1, '-');
    return "{\"weight\": " + weight + ", \"text\": " + json_string(reading.text) +
        ", \"unit\": \"kg\", \"time\": " + json_string(utc_time_text(reading.time)) +
        ", \"seq\": " + std::to_string(seq) + "}";
}

std::string state_message(const std::string& port, bool open)
{
    return std::string("{\"online\": true, \"port\": ") + json_string(port) +
        ", \"open\": " + (open ? "true" : "false") + "}";
}

std::string offline_message()
{
    return "{\"online\": false}";
}

// A changed text is due at once, a repeated one only when interval_ has passed. A refused repeat
// leaves last_time_ alone, so a steady weight still goes out now and then. any_ lets the first
// reading through even if its text is empty.
bool WeightPacer::due(const std::string& text, Clock::time_point now)
{
    if (any_ && text == last_text_ && now - last_time_ < interval_)
        return false;
    any_ = true;
    last_text_ = text;
    last_time_ = now;
    return true;
}

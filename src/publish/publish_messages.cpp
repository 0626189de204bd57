// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/publish_messages.h"

#include <cstdio>
#include <ctime>

std::string publish_status_text(PublishStatus status)
{
    switch (status) {
    case PublishStatus::connecting:
        return "MQTT: connecting";
    case PublishStatus::connected:
        return "MQTT: connected";
    case PublishStatus::retrying:
        return "MQTT: no broker, retrying";
    case PublishStatus::refused:
        return "MQTT: login refused, retrying";
    }
    return {};
}

std::string utc_time_text(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const auto since_epoch = duration_cast<milliseconds>(time.time_since_epoch());
    auto seconds = duration_cast<std::chrono::seconds>(since_epoch);
    auto millis = since_epoch - seconds;
    if (millis.count() < 0) {
        millis += std::chrono::seconds(1);
        seconds -= std::chrono::seconds(1);
    }
    const std::time_t t = static_cast<std::time_t>(seconds.count());
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &t);
#else
    gmtime_r(&t, &utc);
#endif
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis.count()));
    return text;
}

std::string json_string(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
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

bool WeightPacer::due(const std::string& text, Clock::time_point now)
{
    if (any_ && text == last_text_ && now - last_time_ < interval_)
        return false;
    any_ = true;
    last_text_ = text;
    last_time_ = now;
    return true;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "scale_sim/event_line.h"

#include <cstdio>

// Builds the text of one event: event_line puts the fields in the order given and escapes each
// value, so a blank or line break inside one cannot split the line.
std::string event_value(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string value;
    for (const char c : text) {
        // Where char is signed, a byte above 0x7F would be negative and index before digits.
        const auto byte = static_cast<unsigned char>(c);
        if (byte > ' ' && byte < 0x7F && c != '%' && c != '=') {
            value += c;
        } else {
            value += '%';
            value += digits[byte >> 4];
            value += digits[byte & 0x0F];
        }
    }
    return value;
}

std::string event_line(const std::string& name, double seconds, const EventFields& fields)
{
    char time[32];
    std::snprintf(time, sizeof time, "%.3f", seconds);
    std::string line = "EVENT " + name + " t=" + time;
    for (const auto& [key, value] : fields)
        line += " " + key + "=" + event_value(value);
    return line + "\n";
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the link tells a publisher: each reading as the weight box shows it,
// and each change of the link's state. A publisher never blocks the caller
// (the UI thread) and never throws into it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

struct PublishedReading {
    bool negative = false;
    std::uint32_t magnitude = 0;
    std::string text;  // exactly what the weight box shows
    std::chrono::system_clock::time_point time;
};

class Publisher {
public:
    virtual ~Publisher() = default;
    virtual void reading(const PublishedReading& reading) noexcept = 0;
    // port: the port-name text; open: connected to the scale.
    virtual void link_state(const std::string& port, bool open) noexcept = 0;
};

// Where publishing stands, for the status bar. Reported from the
// publisher's own thread: the receiver hands it over to the UI thread.
// After each status but connecting and connected the publisher tries again
// later: a CA file or TLS set-up that fails never lets a plain connection out.
enum class PublishStatus { connecting, connected, retrying, refused, ca_file_unreadable, tls_failed };
std::string publish_status_text(PublishStatus status);
using PublishStatusCallback = std::function<void(PublishStatus)>;

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The publisher as a module of its own on Linux (scale-display-mqtt.so), so
// that a station that does not publish never maps it or OpenSSL. The module
// exports one C symbol. The program and the module are built together; the
// entry's version and sizes tell a module of another build before any C++
// object crosses between them.

#include <cstddef>

#include "publish/publish_settings.h"
#include "publish/publisher.h"

struct PublisherModuleEntry {
    const char* version;  // the project version the module was built as
    std::size_t settings_size;  // sizeof(PublishSettings) in the module
    std::size_t callback_size;  // sizeof(PublishStatusCallback) in the module
    // Null when the publisher could not be made; never throws.
    Publisher* (*start)(const PublishSettings& settings, PublishStatusCallback status) noexcept;
};

inline constexpr char kPublisherModuleSymbol[] = "scale_display_publisher_module";

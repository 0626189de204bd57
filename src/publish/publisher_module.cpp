// SPDX-License-Identifier: GPL-3.0-or-later
// The publishing module's one export (publisher_module.h). Everything else
// in the module is hidden, so none of its copies of the program's own
// functions can stand in for the program's, nor the other way round.
#include "publish/publisher_module.h"

#include "publish/mqtt_publisher.h"

namespace {

Publisher* start(const PublishSettings& settings, PublishStatusCallback status) noexcept
{
    try {
        return start_mqtt_publisher(settings, std::move(status)).release();
    } catch (...) {
        return nullptr;
    }
}

constexpr PublisherModuleEntry kEntry{SCALE_DISPLAY_VERSION, sizeof(PublishSettings),
                                      sizeof(PublishStatusCallback), start};

}  // namespace

extern "C" __attribute__((visibility("default"))) const PublisherModuleEntry* scale_display_publisher_module()
{
    return &kEntry;
}

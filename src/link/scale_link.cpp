// SPDX-License-Identifier: GPL-3.0-or-later
// The link's construction and what it hands to the publisher. Connect and
// disconnect are in scale_link_connect.cpp, the commands and readings in
// scale_link_traffic.cpp, the error report in scale_link_report.cpp.
#include "link/scale_link.h"

ScaleLink::ScaleLink(WindowView& view, SerialPort& port) : view_(view), port_(port) {}

void ScaleLink::publish_state(bool open) noexcept
{
    if (!publisher_)
        return;
    try {
        publisher_->link_state(view_.line_text(LineBox::port), open);
    } catch (...) {
        // The link goes on as it would without publishing.
    }
}

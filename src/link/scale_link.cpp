// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/scale_link.h"

#include <chrono>

#include "scale/commands.h"
#include "scale/receive_block.h"

ScaleLink::ScaleLink(WindowView& view, SerialPort& port, bool& port_open)
    : view_(view),
      port_(port),
      port_open_(port_open)
{
}

void ScaleLink::poll()
{
    send_command(port_, port_open_, kPollCommand);
}
void ScaleLink::tare()
{
    send_command(port_, port_open_, kTareCommand);
}
void ScaleLink::zero()
{
    send_command(port_, port_open_, kZeroCommand);
}

void ScaleLink::receive(int count, std::string_view decimal_separator)
{
    receive_block(port_, count, [&](const Reading& reading) {
        show_reading(view_, reading, decimal_separator);
        if (publisher_)
            publisher_->reading(
                {reading.negative, reading.magnitude, view_.weight_text(), std::chrono::system_clock::now()});
    });
}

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

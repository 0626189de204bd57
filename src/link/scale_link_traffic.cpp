// SPDX-License-Identifier: GPL-3.0-or-later
// The traffic on an open link: the commands out, the readings in.
#include <chrono>

#include "link/scale_link.h"
#include "scale/commands.h"
#include "scale/receive_block.h"

// Button and timer commands go out through send_command with the current connected flag; incoming
// blocks become readings that reach the weight box first.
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
    // The published text is read back after show_reading, so a negative reading's text carries its
    // "-".
    receive_block(port_, count, [&](const Reading& reading) {
        show_reading(view_, reading, decimal_separator);
        if (publisher_)
            publisher_->reading(
                {reading.negative, reading.magnitude, view_.weight_text(), std::chrono::system_clock::now()});
    });
}

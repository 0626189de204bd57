// SPDX-License-Identifier: GPL-3.0-or-later
// Connect and disconnect: the port opened and closed, the window told.
#include <chrono>
#include <thread>

#include "link/line_params.h"
#include "link/scale_link.h"

namespace {

constexpr auto kDisconnectPause = std::chrono::milliseconds(20);

// What the status panel adds to the port's name.
const char* const kOpenText = " is OPEN";
const char* const kClosedText = " is CLOSED";

// The busy-port message, in the language of the stations it was written for.
const char* const kPortBusyText = "Избраният COM порт за везна 1 се използува от друга програма!";

// Connected, but programs that look for lock files cannot see it. A warning
// and not a refusal: the port is held exclusively anyway (flock, TIOCEXCL),
// and a station should not stop weighing over a file left in the lock folder
// by another user, which only an administrator can remove.
const char* const kNoLockFileText = "No lock file";

}  // namespace

void ScaleLink::show_status(const char* state)
{
    // The name as the box holds it now, which may differ from the one tried.
    view_.set_status_text(view_.line_text(LineBox::port) + state);
}

void ScaleLink::start_disconnected()
{
    show_status(kClosedText);
    port_open_ = false;
    publish_state(false);
}

void ScaleLink::toggle()
{
    for (const LineBox box : kLineBoxes)
        if (view_.line_text(box).empty())
            return;
    if (port_open_)
        disconnect();
    else
        connect();
}

void ScaleLink::connect()
{
    const std::string port_name = view_.line_text(LineBox::port);
    port_.params.DeviceName = port_name;

    if (!probe_exclusive_open(port_name)) {
        view_.show_message_box(kPortBusyText);
        show_status(kClosedText);
        port_open_ = false;
        view_.set_line_controls_enabled(true);
        view_.stop_poll_timer();
        return;
    }

    const LineTexts texts{
        view_.line_text(LineBox::speed),
        view_.line_text(LineBox::parity),
        view_.line_text(LineBox::stop_bits),
        view_.line_text(LineBox::data_bits),
    };
    if (!apply_line_parameters(texts, port_.params))
        return;

    port_.open();
    show_status(kOpenText);
    view_.set_lock_text(port_.lock_file_missing() ? kNoLockFileText : "");
    port_open_ = true;
    view_.set_line_controls_enabled(false);
    view_.start_poll_timer();
    publish_state(true);
}

void ScaleLink::disconnect()
{
    std::this_thread::sleep_for(kDisconnectPause);
    show_status(kClosedText);
    view_.set_lock_text("");
    port_open_ = false;
    port_.close();
    std::this_thread::sleep_for(kDisconnectPause);
    view_.set_line_controls_enabled(true);
    view_.stop_poll_timer();
    publish_state(false);
}

void ScaleLink::close_for_exit() noexcept
{
    if (port_open_)
        port_.close();
}

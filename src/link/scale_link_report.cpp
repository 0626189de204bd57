// SPDX-License-Identifier: GPL-3.0-or-later
// What an error does to the link: the box for the operator, and a lost device
// disconnected first.
#include "link/scale_link.h"

void ScaleLink::report(std::exception_ptr error) noexcept
{
    try {
        try {
            std::rethrow_exception(error);
        } catch (const SerialError& e) {
            if (e.device_lost() && port_open_) {
                try {
                    disconnect();
                } catch (...) {
                    // The box below still tells the operator what happened.
                }
            }
            view_.show_error_box(e.what());
        } catch (const std::exception& e) {
            view_.show_error_box(e.what());
        } catch (...) {
            view_.show_error_box("Unexpected error");
        }
    } catch (...) {
        // A box that cannot be shown must not take the event loop down with it.
    }
}

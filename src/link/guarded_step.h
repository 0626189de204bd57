// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every handler of the window runs its step through here: an error ends the
// step and goes to the link's report() (the standard error box), and nothing
// escapes into the event loop. False when the step did not finish.

#include <exception>

#include "link/scale_link.h"

template <typename Step>
bool run_guarded(ScaleLink& link, Step&& step) noexcept
{
    try {
        step();
        return true;
    } catch (...) {
        link.report(std::current_exception());
        return false;
    }
}

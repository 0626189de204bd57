// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window as the steps of the link see it, without the toolkit: the
// window implements it on its controls (app/), the tests on a recorder.

#include <array>
#include <string>

#include "link/weight_view.h"

// The five boxes of the line parameters, in the order of the window's row.
enum class LineBox { port, speed, parity, data_bits, stop_bits };
inline constexpr std::array<LineBox, 5> kLineBoxes{LineBox::port, LineBox::speed, LineBox::parity,
                                                   LineBox::data_bits, LineBox::stop_bits};

class WindowView : public WeightView {
public:
    // The text of one line-parameter box as it stands now.
    virtual std::string line_text(LineBox box) const = 0;
    // The first panel of the status bar.
    virtual void set_status_text(const std::string& text) = 0;
    // The third panel of the status bar: a word on the port's lock file
    // while connected, empty otherwise.
    virtual void set_lock_text(const std::string& text) = 0;
    // The seven line controls: the five boxes and the two check boxes.
    virtual void set_line_controls_enabled(bool enabled) = 0;
    virtual void start_poll_timer() = 0;
    virtual void stop_poll_timer() = 0;
    // The standard error box, which adds the closing "." where one is due.
    virtual void show_error_box(const std::string& text) = 0;
    // The program's one message box, without icon.
    virtual void show_message_box(const std::string& text) = 0;

protected:
    ~WindowView() = default;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <string>
#include <string_view>

#include "scale/reply_frame.h"

// The window's weight box as the receive step sees it.
class WeightView {
public:
    virtual std::string weight_text() const = 0;
    virtual void set_weight_text(const std::string& text) = 0;

protected:
    ~WeightView() = default;
};

// Puts a reading into the weight box: its weight text, and for a negative
// reading "-" before the text the box then holds. Whatever the box throws
// ends the showing there; the box keeps what it holds at that moment.
void show_reading(WeightView& box, const Reading& reading, std::string_view decimal_separator);

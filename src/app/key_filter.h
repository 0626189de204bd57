// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

inline constexpr char kEscapeKey = 27;

// The filter of the speed, data-bits and stop-bits boxes: digits, backspace,
// line feed and carriage return pass; anything else becomes Escape, which the
// box does not insert.
constexpr char param_key_filter(char key)
{
    const bool passes = (key >= '0' && key <= '9') || key == 8 || key == 10 || key == 13;
    return passes ? key : kEscapeKey;
}

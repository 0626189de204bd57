// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <array>
#include <stdexcept>
#include <string>

#include "serial/serial_port.h"

// The operator's four line texts, as they stand in the boxes.
struct LineTexts {
    std::string speed;
    std::string parity;
    std::string stop_bits;
    std::string data_bits;
};

// A text the operator may type into a line box, and what it sets.
template <typename T>
struct LineChoice {
    const char* text;
    T value;
};

// What the parity and bit-count boxes accept, exactly as written (" None" or
// "none" is not accepted), in the order the boxes list them.
inline constexpr std::array<LineChoice<ParityMode>, 5> kParityChoices{{
    {"None", ParityMode::paNone},
    {"Even", ParityMode::paEven},
    {"Odd", ParityMode::paOdd},
    {"Mark", ParityMode::paMark},
    {"Space", ParityMode::paSpace},
}};
inline constexpr std::array<LineChoice<StopBitCount>, 2> kStopBitChoices{{
    {"1", StopBitCount::sb1},
    {"2", StopBitCount::sb2},
}};
inline constexpr std::array<LineChoice<DataBitCount>, 2> kDataBitChoices{{
    {"7", DataBitCount::db7},
    {"8", DataBitCount::db8},
}};

// Raised when the speed text is not a number at all.
class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sets speed, parity, stop bits and data bits on the port's parameters in that
// order, stopping at the first text that is not accepted (what came before
// stays set). True when all four were accepted. Throws ConversionError
// "'<speed>' is not a valid integer value".
bool apply_line_parameters(const LineTexts& texts, LineParameters& into);

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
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

// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/line_params.h"

#include <optional>
#include <string>

#include "text/int_text.h"

namespace {

// Turns the operator's line texts into port parameters. The speed is parsed as a number and then
// looked up in kBaudRates, while the other three must equal an entry of their choice table
// exactly.
std::optional<Baud> baud_for(std::int32_t bits_per_second)
{
    for (const BaudRate& entry : kBaudRates)
        if (entry.bits_per_second == bits_per_second)
            return entry.rate;
    return std::nullopt;
}

// Sets into from text when the choices hold it; false, and into untouched, otherwise.
template <typename T, std::size_t N>
bool set_from(const std::string& text, const std::array<LineChoice<T>, N>& choices, T& into)
{
    for (const auto& [name, value] : choices)
        if (text == name) {
            into = value;
            return true;
        }
    return false;
}

}  // namespace

bool apply_line_parameters(const LineTexts& texts, LineParameters& into)
{
    const auto number = parse_int32(texts.speed);
    // Two kinds of refusal: "abc" throws here, while a number that kBaudRates lacks returns false
    // below.
    if (!number)
        throw ConversionError("'" + texts.speed + "' is not a valid integer value");

    const auto rate = baud_for(*number);
    if (!rate)
        return false;
    into.Baudrate = *rate;

    // && stops at the first refusal: with parity "Even" and stop bits "3", the parity is set, the
    // data bits are not looked at and the result is false.
    return set_from(texts.parity, kParityChoices, into.Parity) &&
        set_from(texts.stop_bits, kStopBitChoices, into.Stopbits) &&
        set_from(texts.data_bits, kDataBitChoices, into.Databits);
}

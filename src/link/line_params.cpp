// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/line_params.h"

#include <optional>

#include "text/int_text.h"

namespace {

std::optional<Baud> baud_for(std::int32_t bits_per_second)
{
    for (const BaudRate& entry : kBaudRates)
        if (entry.bits_per_second == bits_per_second)
            return entry.rate;
    return std::nullopt;
}

template <typename T, std::size_t N>
std::optional<T> lookup(const std::string& text, const std::array<LineChoice<T>, N>& choices)
{
    for (const auto& [name, value] : choices)
        if (text == name)
            return value;
    return std::nullopt;
}

}  // namespace

bool apply_line_parameters(const LineTexts& texts, LineParameters& into)
{
    const auto number = parse_int32(texts.speed);
    if (!number)
        throw ConversionError("'" + texts.speed + "' is not a valid integer value");

    const auto rate = baud_for(*number);
    if (!rate)
        return false;
    into.Baudrate = *rate;

    const auto parity = lookup(texts.parity, kParityChoices);
    if (!parity)
        return false;
    into.Parity = *parity;

    const auto stop_bits = lookup(texts.stop_bits, kStopBitChoices);
    if (!stop_bits)
        return false;
    into.Stopbits = *stop_bits;

    const auto data_bits = lookup(texts.data_bits, kDataBitChoices);
    if (!data_bits)
        return false;
    into.Databits = *data_bits;
    return true;
}

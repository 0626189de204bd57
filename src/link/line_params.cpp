// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/line_params.h"

#include <array>
#include <optional>
#include <utility>

#include "platform/int_text.h"

namespace {

std::optional<Baud> baud_for(std::int32_t bits_per_second)
{
    for (const BaudRate& entry : kBaudRates)
        if (entry.bits_per_second == bits_per_second)
            return entry.rate;
    return std::nullopt;
}

// Exact, case-sensitive matches only: " None" or "none" are not accepted.
template <typename T, std::size_t N>
std::optional<T> lookup(const std::string& text, const std::array<std::pair<const char*, T>, N>& table)
{
    for (const auto& [name, value] : table)
        if (text == name)
            return value;
    return std::nullopt;
}

constexpr std::array<std::pair<const char*, ParityMode>, 5> kParities{{
    {"None", ParityMode::paNone},
    {"Even", ParityMode::paEven},
    {"Odd", ParityMode::paOdd},
    {"Mark", ParityMode::paMark},
    {"Space", ParityMode::paSpace},
}};
constexpr std::array<std::pair<const char*, StopBitCount>, 2> kStopBits{{
    {"1", StopBitCount::sb1},
    {"2", StopBitCount::sb2},
}};
constexpr std::array<std::pair<const char*, DataBitCount>, 2> kDataBits{{
    {"7", DataBitCount::db7},
    {"8", DataBitCount::db8},
}};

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

    const auto parity = lookup(texts.parity, kParities);
    if (!parity)
        return false;
    into.Parity = *parity;

    const auto stop_bits = lookup(texts.stop_bits, kStopBits);
    if (!stop_bits)
        return false;
    into.Stopbits = *stop_bits;

    const auto data_bits = lookup(texts.data_bits, kDataBits);
    if (!data_bits)
        return false;
    into.Databits = *data_bits;
    return true;
}

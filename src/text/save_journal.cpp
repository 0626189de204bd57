// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/save_journal.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace {

// Frames a settings text as a journal record (magic line, length and checksum line, raw contents),
// checks such a record when it is read back, and lists the writes of a save in order. Reading and
// saving meet in journal_contents: whatever it accepts overrides the settings file.
constexpr std::string_view kMagic = "scale-display journal 1\n";

std::uint32_t crc32(std::string_view bytes)
{
    // The reflected CRC-32 that zlib also uses; the table is built once, on the first call.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char b : bytes)
        crc = table[(crc ^ static_cast<unsigned char>(b)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// "<length> <crc32 in 8 hex digits>\n"
std::string length_and_sum(std::string_view contents)
{
    char sum[16];
    std::snprintf(sum, sizeof sum, "%08x", static_cast<unsigned>(crc32(contents)));
    return std::to_string(contents.size()) + " " + sum + "\n";
}

}  // namespace

std::string journal_name_for(std::string_view settings_name)
{
    return std::string(settings_name) + ".journal";
}

std::string journal_record(std::string_view contents)
{
    std::string record(kMagic);
    record += length_and_sum(contents);
    record += contents;
    return record;
}

std::optional<std::string> journal_contents(std::string_view record)
{
    if (record.substr(0, kMagic.size()) != kMagic)
        return std::nullopt;
    record.remove_prefix(kMagic.size());
    const std::size_t line_end = record.find('\n');
    // With a 64-bit size the line has at most 20 + 1 + 8 = 29 characters.
    if (line_end == std::string_view::npos || line_end > 32)
        return std::nullopt;
    const std::string_view header = record.substr(0, line_end + 1);
    const std::string_view contents = record.substr(line_end + 1);
    // Rebuilt and compared as text, so a missing tail, extra bytes or a length with leading zeros
    // all fail.
    if (header != length_and_sum(contents))
        return std::nullopt;
    return std::string(contents);
}

std::string standing_contents(std::string settings_bytes, std::string_view journal_bytes)
{
    if (std::optional<std::string> journal = journal_contents(journal_bytes))
        return std::move(*journal);
    return settings_bytes;
}

std::vector<DiskWrite> in_place_save_plan(const std::optional<std::string>& pending, std::string new_contents)
{
    using File = DiskWrite::File;
    std::vector<DiskWrite> steps;
    // The file may be torn where the last save was cut off: made whole from
    // that save's journal before the journal is used again.
    if (pending)
        steps.push_back({File::settings, *pending});
    // The record copies new_contents, so this has to come before the move below.
    steps.push_back({File::journal, journal_record(new_contents)});
    steps.push_back({File::settings, std::move(new_contents)});
    // An empty journal fails the magic check, so readers return to the settings file; left full,
    // it would hide later edits there.
    steps.push_back({File::journal, {}});
    return steps;
}

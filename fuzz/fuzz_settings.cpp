// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file as found on disk: the input is the whole file. Every key
// the program reads, and a few odd ones, must read within the rules; on inputs
// whose first byte is even one key is also written, and must read back as
// written while every other key reads as before. The first byte picks the key,
// the last one whether the value goes in quotes, the last line is the value.
// Every key also reads the same under its name in letter case picked by the
// input.
//
// Each input rewrites the file and each write syncs it: point TMPDIR at a
// memory file system (.ci/fuzz.sh does) or the syncs set the pace.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/ini_file.h"
#include "platform/text_encoding.h"

namespace {

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

struct Key {
    std::string_view section;
    std::string_view key;
};

// A key that may be written, and which stored key it names: entries with the
// same id are one key spelled in other letter case. The ids are written out by
// hand rather than worked out by a rule, so a fault in the reader's own rule
// shows as a mismatch.
struct WritableKey {
    Key key;
    int id;
};

// The program's eight keys first, then hand-made ones: every letter in both
// cases, and names that differ only in a character next to the letters in
// ASCII ("@" "[" "`" "{") or by one more character, which are other keys.
constexpr WritableKey kWritableKeys[] = {
    {{"Com port", "Number"}, 0},
    {{"Com port", "Speed, bps"}, 1},
    {{"Com port", "Parity"}, 2},
    {{"Com port", "Stop bits"}, 3},
    {{"Com port", "Data bits"}, 4},
    {{"Com port", "RTS control"}, 5},
    {{"Com port", "Auto"}, 6},
    {{"Misc", "Delay"}, 7},
    {{"Misc", "Extra"}, 8},
    {{"New section", "Key"}, 9},
    {{"COM PORT", "number"}, 0},
    {{"misc", "DELAY"}, 7},
    {{"Abcdefghijklm", "Nopqrstuvwxyz"}, 10},
    {{"aBCDEFGHIJKLM", "nOPQRSTUVWXYZ"}, 10},
    {{"Misc", "Delay2"}, 11},
    {{"Com_port", "Number"}, 12},
    {{"Misc", "@["}, 13},
    {{"Misc", "`{"}, 14},
};

// Names that no line can hold or that look like other kinds of line: read only.
constexpr Key kReadOnlyKeys[] = {
    {"Com port", "a=b"},     {"Com port", ""},       {"", "Number"},
    {"Com port", ";Number"}, {"Com port", "[Misc]"}, {"[Misc]", "Delay"},
};

constexpr std::string_view kDefault = "\x01(default)";
constexpr std::size_t kMaxValueLength = 2047;

// The name with the case of some of its ASCII letters swapped, which ones
// chosen by the bits of the input; names are found whatever their case.
std::string recased(std::string_view name, std::string_view bits)
{
    std::string out(name);
    for (std::size_t i = 0; i < out.size() && !bits.empty(); ++i) {
        char& c = out[i];
        const bool is_letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const auto bit = (static_cast<unsigned char>(bits[i % bits.size()]) >> (i % 8)) & 1u;
        if (is_letter && bit != 0)
            c = static_cast<char>(c ^ ('a' - 'A'));
    }
    return out;
}

// One file in a private folder for the whole run, removed at exit.
class ScratchFile {
public:
    ScratchFile()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "scale-fuzz-settings-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        folder_ = pattern;
        path_ = folder_ + "/scale-display.ini";
    }
    ~ScratchFile()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& path() const { return path_; }

    void write(std::string_view contents) const
    {
        std::FILE* file = std::fopen(path_.c_str(), "wb");
        if (file == nullptr)
            std::abort();
        if (!contents.empty() && std::fwrite(contents.data(), 1, contents.size(), file) != contents.size())
            std::abort();
        if (std::fclose(file) != 0)
            std::abort();
    }

    std::string contents() const
    {
        std::string text;
        std::FILE* file = std::fopen(path_.c_str(), "rb");
        if (file == nullptr)
            std::abort();
        char buffer[4096];
        std::size_t count = 0;
        while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            text.append(buffer, count);
        std::fclose(file);
        return text;
    }

private:
    std::string folder_;
    std::string path_;
};

std::string read_key(const Key& key, const std::string& path)
{
    std::string value = read_profile_string(key.section, key.key, kDefault, path);
    if (value != kDefault) {
        // UTF-8 of at most 2047 characters: a value of the first version,
        // one byte a character in the ANSI code page, comes in converted.
        require(is_utf8(value));
        require(value.size() <= 3 * kMaxValueLength);
        require(value.find('\n') == std::string::npos);  // a value never spans lines
    }
    return value;
}

std::vector<std::string> read_writable_keys(const std::string& path)
{
    std::vector<std::string> values;
    for (const WritableKey& writable : kWritableKeys)
        values.push_back(read_key(writable.key, path));
    return values;
}

// Every writable key read again under a name in other letter case gives what
// its own spelling gave.
void check_recased_reads(const std::vector<std::string>& values, std::string_view bits, const std::string& path)
{
    for (std::size_t i = 0; i < values.size(); ++i) {
        const Key& key = kWritableKeys[i].key;
        const std::string section = recased(key.section, bits);
        const std::string name = recased(key.key, bits.empty() ? bits : bits.substr(1));
        require(read_key({section, name}, path) == values[i]);
    }
}

bool is_blank_or_quote(char c)
{
    return c == ' ' || c == '\t' || c == '"' || c == '\'';
}

// A value made from the input's last line that reads back unchanged: UTF-8,
// as the program writes it, no line breaks, no blanks or quotes at either end,
// not longer than a read returns.
std::string value_to_write(std::string_view input, std::size_t max_length)
{
    const std::size_t last_break = input.rfind('\n');
    std::string_view line = last_break == std::string_view::npos ? input : input.substr(last_break + 1);
    std::string value;
    for (char c : line)
        if (c != '\r')
            value += c;
    if (!is_utf8(value))
        value = ansi_to_utf8(value);
    std::size_t begin = 0;
    std::size_t end = value.size();
    while (begin < end && is_blank_or_quote(value[begin]))
        ++begin;
    while (end > begin && is_blank_or_quote(value[end - 1]))
        --end;
    value = value.substr(begin, end - begin);
    if (value.size() > max_length) {
        std::size_t cut = max_length;  // on a character boundary
        while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80)
            --cut;
        value.resize(cut);
    }
    while (!value.empty() && is_blank_or_quote(value.back()))
        value.pop_back();
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const ScratchFile file;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    file.write(input);

    for (const Key& key : kReadOnlyKeys)
        read_key(key, file.path());
    const std::vector<std::string> before = read_writable_keys(file.path());
    check_recased_reads(before, input, file.path());
    if (size == 0 || data[0] % 2 != 0)
        return 0;

    constexpr std::size_t key_count = sizeof kWritableKeys / sizeof kWritableKeys[0];
    const WritableKey& target = kWritableKeys[(data[0] / 2) % key_count];
    // The value as it stands, or in quotes that the read drops again.
    const int quoting = data[size - 1] % 3;
    const std::string value = value_to_write(input, quoting == 0 ? kMaxValueLength : kMaxValueLength - 2);
    const std::string stored = quoting == 0 ? value : quoting == 1 ? '"' + value + '"' : " '" + value + "'\t";
    require(write_profile_string(target.key.section, target.key.key, stored, file.path()));

    const std::vector<std::string> after = read_writable_keys(file.path());
    for (std::size_t i = 0; i < key_count; ++i)
        require(after[i] == (kWritableKeys[i].id == target.id ? value : before[i]));
    check_recased_reads(after, input.substr(size / 2), file.path());

    // The key now sits where it is found, so the same write again changes nothing.
    const std::string written = file.contents();
    require(write_profile_string(target.key.section, target.key.key, stored, file.path()));
    require(file.contents() == written);
    return 0;
}

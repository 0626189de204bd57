// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/ini_text.h"

#include <algorithm>
#include <cstddef>

#include "platform/text_encoding.h"

// How the file is read, where the writer has a choice:
// - a line whose first non-blank is ";" is a comment; a line without "=" is
//   not a key; both are kept as they are by the writer;
// - a section line is "[name]" with nothing but blanks around it;
// - when a section or a key occurs twice, the first one counts for reading
//   and writing alike, and the later ones are left alone;
// - lines before the first section belong to no section;
// - the file is UTF-8; a UTF-8 byte-order mark at the start is skipped when
//   reading and kept when writing;
// - a value that is not valid UTF-8 was written by the program's first
//   version, in the ANSI code page (text_encoding.h), and is read as that;
//   the program writes its keys back in UTF-8 and leaves every other line
//   byte for byte, so a file may hold both, each value telling which it is;
// - a line ends in CR LF, LF or a lone CR;
// - new and rewritten lines end in CR LF; all other lines keep their bytes.

namespace {

constexpr std::size_t kMaxValueCharacters = 2047;
constexpr std::string_view kLineBreak = "\r\n";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    return true;
}

// Offsets into the file text: [begin, content_end) is the line without its
// break, [begin, end) the line with it.
struct Line {
    std::size_t begin = 0;
    std::size_t content_end = 0;
    std::size_t end = 0;
};

// A line ends in CR LF, in LF or in a lone CR: exactly the characters the
// writer refuses in a value, so that whatever was read can be written back.
Line line_at(std::string_view text, std::size_t begin)
{
    Line line;
    line.begin = begin;
    const std::size_t line_break = text.find_first_of("\r\n", begin);
    if (line_break == std::string_view::npos) {
        line.content_end = line.end = text.size();
        return line;
    }
    line.content_end = line_break;
    line.end = text.substr(line_break, 2) == kLineBreak ? line_break + 2 : line_break + 1;
    return line;
}

enum class LineKind { other, section, key };

struct ParsedLine {
    LineKind kind = LineKind::other;
    std::string_view name;
    std::string_view value;
};

ParsedLine parse_line(std::string_view content)
{
    ParsedLine parsed;
    const std::string_view text = trim(content);
    if (text.empty() || text.front() == ';')
        return parsed;
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        parsed.kind = LineKind::section;
        parsed.name = trim(text.substr(1, text.size() - 2));
        return parsed;
    }
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos)
        return parsed;
    parsed.name = trim(text.substr(0, equals));
    if (parsed.name.empty())
        return parsed;
    parsed.kind = LineKind::key;
    parsed.value = trim(text.substr(equals + 1));
    return parsed;
}

// Where a key is, or where it would go.
struct KeyLocation {
    bool section_found = false;
    bool key_found = false;
    Line key_line;  // the key's line, when found
    Line last_line;  // the section's last key line, or its header without keys
    std::string_view value;
};

KeyLocation locate(std::string_view text, std::string_view section, std::string_view key)
{
    KeyLocation where;
    std::size_t pos = text.substr(0, kUtf8Bom.size()) == kUtf8Bom ? kUtf8Bom.size() : 0;
    while (pos < text.size()) {
        const Line line = line_at(text, pos);
        pos = line.end;
        const ParsedLine parsed = parse_line(text.substr(line.begin, line.content_end - line.begin));
        if (parsed.kind == LineKind::section) {
            if (where.section_found)
                break;  // left the first matching section
            if (same_name(parsed.name, section)) {
                where.section_found = true;
                where.last_line = line;
            }
        } else if (parsed.kind == LineKind::key && where.section_found) {
            where.last_line = line;
            if (same_name(parsed.name, key)) {
                where.key_found = true;
                where.key_line = line;
                where.value = parsed.value;
                break;
            }
        }
    }
    return where;
}

std::string_view unquote(std::string_view value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

bool has_line_break(std::string_view text)
{
    return text.find('\r') != std::string_view::npos || text.find('\n') != std::string_view::npos;
}

// What it takes to end text's last line: nothing when a break ends it.
std::string_view missing_break(std::string_view text)
{
    if (text.empty() || text.back() == '\n' || text.back() == '\r')
        return {};
    return kLineBreak;
}

// Up to kMaxValueCharacters characters, counted as the operator sees them: a
// UTF-8 letter of two or three bytes is one character, and the cut never
// falls inside one.
std::string_view cut_to_length(std::string_view value)
{
    std::size_t characters = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if ((static_cast<unsigned char>(value[i]) & 0xC0) == 0x80)
            continue;  // inside a character
        if (characters == kMaxValueCharacters)
            return value.substr(0, i);
        ++characters;
    }
    return value;
}

}  // namespace

// Names and values that would be read back as something else, or would split
// the line, are refused rather than written into a broken file.
bool can_be_written(std::string_view section, std::string_view key, std::string_view value)
{
    const std::string_view name = trim(key);
    return !has_line_break(section) && !has_line_break(key) && !has_line_break(value) && !name.empty() &&
        name.front() != ';' && name.front() != '[' && key.find('=') == std::string_view::npos;
}

std::string with_key_set(std::string_view text, std::string_view section_name, std::string_view key,
                         std::string_view value)
{
    const std::string_view section = trim(section_name);
    std::string key_line;
    key_line.append(key).append("=").append(value).append(kLineBreak);

    const KeyLocation where = locate(text, section, trim(key));
    std::string result;
    result.reserve(text.size() + key_line.size() + section.size() + 4);
    if (where.key_found) {
        result.append(text.substr(0, where.key_line.begin));
        result.append(key_line);
        result.append(text.substr(where.key_line.end));
    } else if (where.section_found) {
        const std::string_view before = text.substr(0, where.last_line.end);
        result.append(before).append(missing_break(before));
        result.append(key_line);
        result.append(text.substr(where.last_line.end));
    } else {
        result.append(text).append(missing_break(text));
        result.append("[").append(section).append("]").append(kLineBreak);
        result.append(key_line);
    }
    return result;
}

std::optional<std::string> profile_value(std::string_view text, std::string_view section, std::string_view key)
{
    const KeyLocation where = locate(text, trim(section), trim(key));
    if (!where.key_found)
        return std::nullopt;
    const std::string_view value = unquote(where.value);
    if (is_utf8(value))
        return std::string(cut_to_length(value));
    // One byte a character in the ANSI code page: the first 2047 of them.
    return ansi_to_utf8(value.substr(0, std::min(value.size(), kMaxValueCharacters)));
}

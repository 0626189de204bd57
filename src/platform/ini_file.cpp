// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ini_file.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "platform/text_encoding.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cwchar>
#else
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix_io.h"
#endif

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

constexpr std::size_t kMaxValueLength = 2047;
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

enum class ReadResult { ok, missing, failed };

ReadResult read_whole_file(const std::string& path, std::string& contents)
{
    std::error_code error;
    const auto status = std::filesystem::status(path_from_utf8(path), error);
    if (status.type() == std::filesystem::file_type::not_found)
        return ReadResult::missing;
    if (error || status.type() != std::filesystem::file_type::regular)
        return ReadResult::failed;

#ifdef _WIN32
    std::FILE* file = _wfopen(to_wide(path).c_str(), L"rb");
#else
    std::FILE* file = std::fopen(path.c_str(), "rb");
#endif
    if (file == nullptr)
        return ReadResult::failed;
    contents.clear();
    char buffer[65536];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        contents.append(buffer, count);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return failed ? ReadResult::failed : ReadResult::ok;
}

bool has_line_break(std::string_view text)
{
    return text.find('\r') != std::string_view::npos || text.find('\n') != std::string_view::npos;
}

// Names and values that would be read back as something else, or would split
// the line, are refused rather than written into a broken file.
bool can_be_written(std::string_view section, std::string_view key, std::string_view value)
{
    const std::string_view name = trim(key);
    return !has_line_break(section) && !has_line_break(key) && !has_line_break(value) && !name.empty() &&
        name.front() != ';' && name.front() != '[' && key.find('=') == std::string_view::npos;
}

// What it takes to end text's last line: nothing when a break ends it.
std::string_view missing_break(std::string_view text)
{
    if (text.empty() || text.back() == '\n' || text.back() == '\r')
        return {};
    return kLineBreak;
}

std::string with_key_set(std::string_view text, std::string_view section, std::string_view key,
                         std::string_view value)
{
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

// A writer's temporary file: beside the settings file, named after it, a
// dot, random letters or digits and ".tmp", so that it cannot be taken for
// an operator's own copy such as "scale-display.ini.backup".
#ifdef _WIN32
constexpr std::size_t kTempRandomLength = 8;
#else
constexpr std::size_t kTempRandomLength = 6;
#endif
constexpr std::string_view kTempSuffix = ".tmp";
// A write is done with its temporary file within seconds; one this old was
// left by a writer that died.
constexpr std::chrono::seconds kStaleTempAge = std::chrono::minutes(10);

bool is_temp_name(std::string_view name, std::string_view settings_name)
{
    if (name.size() != settings_name.size() + 1 + kTempRandomLength + kTempSuffix.size() ||
        name.substr(0, settings_name.size()) != settings_name || name[settings_name.size()] != '.' ||
        name.substr(name.size() - kTempSuffix.size()) != kTempSuffix)
        return false;
    for (const char c : name.substr(settings_name.size() + 1, kTempRandomLength))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    return true;
}

void remove_if_stale(const std::filesystem::path& temp_path);

// A name in the folder, in the UTF-8 that settings paths are given in.
std::string utf8_name(const std::filesystem::path& name)
{
#ifdef _WIN32
    return from_wide(name.native());
#else
    return name.native();
#endif
}

// Writers killed mid-write leave their temporary files behind; the next
// write removes those that no live writer can still be using.
void remove_stale_temp_files(const std::string& utf8_path)
{
    const std::filesystem::path settings = path_from_utf8(utf8_path);
    const std::string settings_name = utf8_name(settings.filename());
    const std::filesystem::path folder = settings.has_parent_path() ? settings.parent_path() : ".";
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (is_temp_name(utf8_name(entry->path().filename()), settings_name))
            remove_if_stale(entry->path());
    }
}

#ifdef _WIN32

void remove_if_stale(const std::filesystem::path& temp_path)
{
    WIN32_FILE_ATTRIBUTE_DATA info{};
    if (!GetFileAttributesExW(temp_path.c_str(), GetFileExInfoStandard, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return;
    FILETIME now_time{};
    GetSystemTimeAsFileTime(&now_time);
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    const unsigned long long now = ticks(now_time), written = ticks(info.ftLastWriteTime);
    constexpr unsigned long long kTicksPerSecond = 10000000;  // FILETIME counts 100 ns
    if (now < written || now - written < static_cast<unsigned long long>(kStaleTempAge.count()) * kTicksPerSecond)
        return;
    // A live writer holds its file open without sharing, so this fails for it.
    DeleteFileW(temp_path.c_str());
}

bool replace_file(const std::string& utf8_path, std::string_view contents)
{
    const std::wstring path = to_wide(utf8_path);
    const DWORD old_attributes = GetFileAttributesW(path.c_str());
    if (old_attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND)
            return false;
    } else if ((old_attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
        return false;
    }
    const std::wstring folder = std::filesystem::path(path).parent_path().wstring();
    const DWORD folder_attributes = GetFileAttributesW(folder.empty() ? L"." : folder.c_str());
    if (folder_attributes == INVALID_FILE_ATTRIBUTES || (folder_attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return false;
    remove_stale_temp_files(utf8_path);

    std::wstring temp_path;
    HANDLE file = INVALID_HANDLE_VALUE;
    const unsigned long seed = GetTickCount() ^ (GetCurrentProcessId() << 16);
    for (unsigned long attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        wchar_t suffix[32];
        std::swprintf(suffix, sizeof suffix / sizeof suffix[0], L".%08lx.tmp", seed + attempt);
        temp_path = path + suffix;
        file = CreateFileW(temp_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return false;
    }
    if (file == INVALID_HANDLE_VALUE)
        return false;

    bool ok = true;
    while (ok && !contents.empty()) {
        const DWORD chunk = contents.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(contents.size());
        DWORD written = 0;
        ok = WriteFile(file, contents.data(), chunk, &written, nullptr) != 0 && written > 0;
        if (ok)
            contents.remove_prefix(written);
    }
    ok = ok && FlushFileBuffers(file) != 0;
    ok = CloseHandle(file) != 0 && ok;
    if (ok && old_attributes != INVALID_FILE_ATTRIBUTES) {
        const DWORD kept = old_attributes &
            (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
        if (kept != 0)
            SetFileAttributesW(temp_path.c_str(), kept);
    }
    ok = ok &&
        MoveFileExW(temp_path.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok)
        DeleteFileW(temp_path.c_str());
    return ok;
}

#else

bool is_writable(const std::string& path, const struct stat& info)
{
    // Root passes access(), so a file or folder without any write bit counts
    // as read-only too.
    return access(path.c_str(), W_OK) == 0 && (info.st_mode & 0222) != 0;
}

void remove_if_stale(const std::filesystem::path& temp_path)
{
    struct stat seen {};
    if (lstat(temp_path.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode))
        return;
    const int fd = open(temp_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info {};
    const bool stale = fstat(fd, &info) == 0 && info.st_ino == seen.st_ino && info.st_dev == seen.st_dev &&
        std::time(nullptr) - info.st_mtime >= kStaleTempAge.count() &&
        // A live writer holds the lock on its file, however long it takes.
        flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (stale)
        unlink(temp_path.c_str());
    close(fd);
}

mode_t new_file_mode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

void sync_folder(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);  // best effort: the rename is done either way
    close(fd);
}

std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A link is only followed when whoever could have planted it is trusted:
// its folder is not open to others for writing, or the link belongs to us or
// to the folder's owner. Otherwise anyone who may write in a shared settings
// folder could point the file at one of root's and have root's next save
// overwrite it.
bool link_is_trusted(const std::string& link, const struct stat& link_info)
{
    struct stat folder_info {};
    if (stat(folder_of(link).c_str(), &folder_info) != 0)
        return false;
    const bool shared_folder = (folder_info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return !shared_folder || link_info.st_uid == geteuid() || link_info.st_uid == folder_info.st_uid;
}

// The settings file through a symbolic link stays a link: the target is
// replaced. An empty result: a broken or untrusted link.
std::string resolve_link(const std::string& path)
{
    constexpr int kMaxLinks = 8;
    std::string current = path;
    for (int hop = 0;; ++hop) {
        struct stat info {};
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            break;
        if (hop == kMaxLinks || !link_is_trusted(current, info))
            return {};
        std::string target(PATH_MAX, '\0');
        const ssize_t length = readlink(current.c_str(), target.data(), target.size());
        if (length <= 0)
            return {};
        target.resize(static_cast<std::size_t>(length));
        current = target.front() == '/' ? target : folder_of(current) + "/" + target;
    }
    if (current == path)
        return path;
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return {};
    std::string target = resolved;
    std::free(resolved);
    return target;
}

bool replace_file(const std::string& link_path, std::string_view contents)
{
    const std::string path = resolve_link(link_path);
    if (path.empty())
        return false;
    if (path.back() == '/')
        return false;  // names a folder
    const std::string folder = folder_of(path);

    struct stat folder_info {};
    if (stat(folder.c_str(), &folder_info) != 0 || !S_ISDIR(folder_info.st_mode) ||
        !is_writable(folder, folder_info))
        return false;
    struct stat old_info {};
    const bool exists = stat(path.c_str(), &old_info) == 0;
    if (!exists && errno != ENOENT)
        return false;
    if (exists && (!S_ISREG(old_info.st_mode) || !is_writable(path, old_info)))
        return false;

    remove_stale_temp_files(path);
    std::string temp_path = path + ".XXXXXX" + std::string(kTempSuffix);
    const int fd = mkstemps(temp_path.data(), static_cast<int>(kTempSuffix.size()));
    if (fd < 0)
        return false;
    // Held until the file is closed: tells remove_if_stale that it is in use.
    flock(fd, LOCK_EX);

    bool ok = write_all(fd, contents);
    if (exists && (old_info.st_uid != geteuid() || old_info.st_gid != getegid())) {
        // Keep owner and group when we may. An operator saving a file that
        // another operator made cannot keep its owner, but keeps its group,
        // or in a folder without the set-group-id bit the others of that
        // group could no longer save. What cannot be kept is ours: not fatal.
        if (fchown(fd, old_info.st_uid, old_info.st_gid) != 0) {
            [[maybe_unused]] const int group_kept = fchown(fd, static_cast<uid_t>(-1), old_info.st_gid);
        }
    }
    ok = ok && fchmod(fd, exists ? static_cast<mode_t>(old_info.st_mode & 07777) : new_file_mode()) == 0;
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp_path.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(temp_path.c_str());
        return false;
    }
    sync_folder(folder);
    return true;
}

#endif

// Values are cut to kMaxValueLength bytes, but never inside a UTF-8
// character: half a character would show as garbage and be written back.
std::string_view cut_to_length(std::string_view value)
{
    if (value.size() <= kMaxValueLength)
        return value;
    std::size_t cut = kMaxValueLength;
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80)
        --cut;
    return value.substr(0, cut);
}

}  // namespace

std::string read_profile_string(std::string_view section, std::string_view key, std::string_view default_value,
                                const std::string& path)
{
    std::string contents;
    if (read_whole_file(path, contents) != ReadResult::ok)
        return std::string(default_value);
    const KeyLocation where = locate(contents, trim(section), trim(key));
    if (!where.key_found)
        return std::string(default_value);
    const std::string_view value = unquote(where.value);
    if (is_utf8(value))
        return std::string(cut_to_length(value));
    // One byte a character in the ANSI code page: the first 2047 of them.
    return ansi_to_utf8(value.substr(0, std::min(value.size(), kMaxValueLength)));
}

bool write_profile_string(std::string_view section, std::string_view key, std::string_view value,
                          const std::string& path)
{
    if (path.empty() || !can_be_written(section, key, value))
        return false;
    std::string contents;
    // An existing file that cannot be read is not overwritten with a new one.
    if (read_whole_file(path, contents) == ReadResult::failed)
        return false;
    return replace_file(path, with_key_set(contents, trim(section), key, value));
}

std::string settings_path_for(std::string_view program_path)
{
    const std::size_t separator = program_path.find_last_of("\\/:");
    const std::size_t dot = program_path.rfind('.');
    const bool has_extension = dot != std::string_view::npos &&
        (separator == std::string_view::npos || dot > separator);
    std::string result(program_path.substr(0, has_extension ? dot : program_path.size()));
    result += ".ini";
    return result;
}

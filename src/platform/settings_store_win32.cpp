// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file on Windows: beside the program, in a folder of the
// user's own (a user installation) or one the administrator gave the users.
// A save writes a temporary file, flushes it and moves it over the old one.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/settings_store.h"
#include "platform/settings_temp_name.h"
#include "platform/text_encoding.h"

namespace {

// Temporary files are named "<settings name>.<8 hex digits>.tmp".
constexpr std::size_t kTempRandomLength = 8;

void remove_if_stale(const std::filesystem::path& temp_path);

// A name in the folder, in the UTF-8 that settings paths are given in.
std::string utf8_name(const std::filesystem::path& name)
{
    return from_wide(name.native());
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
        if (is_settings_temp_name(utf8_name(entry->path().filename()), settings_name, kTempRandomLength))
            remove_if_stale(entry->path());
    }
}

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
    if (now < written ||
        !is_stale_settings_temp_age(
            std::chrono::seconds(static_cast<long long>((now - written) / kTicksPerSecond))))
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

}  // namespace

LoadResult load_settings_file(const std::string& path, std::string& contents, LoadedFrom* from)
{
    std::error_code error;
    const std::filesystem::path file_path = path_from_utf8(path);
    const auto status = std::filesystem::status(file_path, error);
    if (status.type() == std::filesystem::file_type::not_found)
        return LoadResult::missing;
    if (error || status.type() != std::filesystem::file_type::regular)
        return LoadResult::failed;
    std::FILE* file = _wfopen(to_wide(path).c_str(), L"rb");
    if (file == nullptr)
        return LoadResult::failed;
    // At most one byte more than a settings file may have: enough to know.
    contents.clear();
    char buffer[65536];
    std::size_t count = 0;
    while (contents.size() <= kMaxSettingsFileSize && (count = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        contents.append(buffer, count);
    const bool failed = std::ferror(file) != 0 || contents.size() > kMaxSettingsFileSize;
    std::fclose(file);
    if (from)
        *from = {};
    return failed ? LoadResult::failed : LoadResult::ok;
}

bool others_may_have_written(const LoadedFrom&)
{
    return false;
}

bool update_settings_file(const std::string& path, const std::function<std::string(const std::string&)>& change)
{
    std::string contents;
    // An existing file that cannot be read is not overwritten with a new one.
    if (load_settings_file(path, contents) == LoadResult::failed)
        return false;
    const std::string changed = change(contents);
    return changed.size() <= kMaxSettingsFileSize && replace_file(path, changed);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/program_path.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/text_encoding.h"
#else
#include <unistd.h>
#endif

std::string running_program_path()
{
#ifdef _WIN32
    // Wide, so a folder with letters outside the ANSI code page keeps them;
    // the room grows until a long path fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD room = static_cast<DWORD>(path.size());
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), room);
        if (length == 0)
            return {};
        if (length < room) {
            path.resize(length);
            return from_wide(path);
        }
        if (room >= 32768)
            return {};
        path.resize(path.size() * 2);
    }
#else
    std::string path(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0)
        return {};
    path.resize(static_cast<std::size_t>(length));
    return path;
#endif
}

std::string program_file_stem(std::string_view program_path)
{
#ifdef _WIN32
    // "D:scale.exe" names a file in the current folder of drive D.
    constexpr std::string_view kFolderSeparators = "/\\:";
#else
    // ":" and a backslash are ordinary characters of a file name here.
    constexpr std::string_view kFolderSeparators = "/";
#endif
    const auto folder_end = program_path.find_last_of(kFolderSeparators);
    std::string_view name = folder_end == std::string_view::npos ? program_path
                                                                 : program_path.substr(folder_end + 1);
    return std::string(name.substr(0, name.find('.')));
}

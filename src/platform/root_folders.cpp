// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/root_folders.h"

#include <sys/stat.h>

#include <string_view>

bool only_root_controls_folders_of(const std::string& path)
{
    if (path.empty() || path.front() != '/' || path.back() == '/')
        return false;
    // Each folder is checked before anything below it: once a folder is
    // root's and closed, the name of the next one in it is root's to change.
    // No slash at the end of a name given to lstat: with one, a link there
    // would be followed.
    std::string folder;
    std::size_t next = 0;
    while (true) {
        const std::size_t slash = path.find('/', next);
        if (slash == std::string::npos)
            break;
        const std::string_view name(path.data() + next, slash - next);
        next = slash + 1;
        if (name == "." || name == "..")
            return false;
        if (name.empty() && !folder.empty())
            continue;
        if (!folder.empty() && folder != "/")
            folder.push_back('/');
        folder.append(folder.empty() ? std::string_view("/") : name);
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != 0)
            return false;
        if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
            return false;
    }
    const std::string_view last(path.data() + next, path.size() - next);
    return last != "." && last != "..";
}

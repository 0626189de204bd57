// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/trusted_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string_view>

namespace {

// More links than this on one path is a loop.
constexpr int kMaxLinks = 16;

// An open folder, and whether nobody but root and us can have changed the
// way to it.
struct Folder {
    UniqueFd fd;
    struct stat info {};
    bool trusted = false;
};

bool ours_or_roots(const struct stat& info)
{
    return info.st_uid == 0 || info.st_uid == geteuid();
}

// Others cannot rename, replace or add entries: the folder is not open to
// them for writing, or it is sticky and they cannot touch what is not theirs.
bool guards_its_entries(const struct stat& folder)
{
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (folder.st_mode & S_ISVTX) != 0;
}

bool entry_trusted(const Folder& container, const struct stat& entry)
{
    return container.trusted && guards_its_entries(container.info) && ours_or_roots(entry);
}

std::optional<Folder> open_at(int at, const char* name, bool trusted_if)
{
    Folder folder;
    folder.fd = UniqueFd(openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!folder.fd || fstat(folder.fd.get(), &folder.info) != 0)
        return std::nullopt;
    folder.trusted = trusted_if;
    return folder;
}

std::optional<Folder> root_folder()
{
    std::optional<Folder> root = open_at(AT_FDCWD, "/", true);
    if (root)
        root->trusted = ours_or_roots(root->info) && guards_its_entries(root->info);
    return root;
}

// The current folder: how it was reached is unknown, so no link in it is trusted.
std::optional<Folder> current_folder()
{
    return open_at(AT_FDCWD, ".", false);
}

std::optional<std::string> read_link(int folder, const std::string& name)
{
    std::string target(PATH_MAX, '\0');
    const ssize_t length = readlinkat(folder, name.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size())
        return std::nullopt;
    target.resize(static_cast<std::size_t>(length));
    return target;
}

std::optional<Folder> walk(Folder from, std::string_view path, int& links);

// Follows the link `name` in `folder` to the folder its target names, when
// the link can be trusted. (A trusted link sits in a folder that guards its
// entries, so nobody can swap it between the look and the read.)
std::optional<Folder> follow(Folder folder, const std::string& name, const struct stat& link, int& links)
{
    if (++links > kMaxLinks || !entry_trusted(folder, link))
        return std::nullopt;
    const std::optional<std::string> target = read_link(folder.fd.get(), name);
    if (!target)
        return std::nullopt;
    if (target->front() == '/') {
        std::optional<Folder> root = root_folder();
        return root ? walk(std::move(*root), *target, links) : std::nullopt;
    }
    return walk(std::move(folder), *target, links);
}

// The folder that path names, from `from`, every component opened without
// following links; trusted links are followed by hand.
std::optional<Folder> walk(Folder from, std::string_view path, int& links)
{
    if (!path.empty() && path.front() == '/') {
        std::optional<Folder> root = root_folder();
        if (!root)
            return std::nullopt;
        from = std::move(*root);
    }
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string name(path.substr(0, slash));
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (name.empty() || name == ".")
            continue;
        struct stat entry {};
        if (fstatat(from.fd.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
            return std::nullopt;
        if (S_ISLNK(entry.st_mode)) {
            std::optional<Folder> next = follow(std::move(from), name, entry, links);
            if (!next)
                return std::nullopt;
            from = std::move(*next);
            continue;
        }
        // ".." leads to a folder whose own container is not known here: it
        // counts as trusted only when it guards its entries itself.
        const bool parent = name == "..";
        std::optional<Folder> next = open_at(from.fd.get(), name.c_str(), false);
        if (!next)
            return std::nullopt;
        next->trusted = parent ? from.trusted && ours_or_roots(next->info) && guards_its_entries(next->info)
                               : entry_trusted(from, next->info);
        from = std::move(*next);
    }
    return from;
}

}  // namespace

std::optional<SettingsPlace> find_settings_place(const std::string& path)
{
    int links = 0;
    std::string_view folder_path, name;
    std::string current = path;
    std::optional<Folder> folder = path.empty() || path.front() != '/' ? current_folder() : root_folder();
    for (;;) {
        const std::size_t slash = current.rfind('/');
        folder_path = slash == std::string::npos ? std::string_view() : std::string_view(current).substr(0, slash);
        name = slash == std::string::npos ? std::string_view(current)
                                          : std::string_view(current).substr(slash + 1);
        if (!folder || name.empty() || name == "." || name == "..")
            return std::nullopt;
        folder = walk(std::move(*folder), folder_path, links);
        if (!folder)
            return std::nullopt;
        struct stat entry {};
        const std::string file_name(name);
        if (fstatat(folder->fd.get(), file_name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(entry.st_mode))
            return SettingsPlace{std::move(folder->fd), file_name};  // a file, something else, or missing
        if (++links > kMaxLinks || !entry_trusted(*folder, entry))
            return std::nullopt;
        std::optional<std::string> target = read_link(folder->fd.get(), file_name);
        if (!target)
            return std::nullopt;
        current = std::move(*target);
        if (current.front() == '/')
            folder = root_folder();
    }
}

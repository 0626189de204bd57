// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/named_file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>

namespace {

constexpr std::size_t kMaxPasswordFile = 4096;

#ifdef _WIN32
// Windows has no controlling terminal and no device to open by a path of
// this kind: the type and the size are what matter.
int open_checked(const std::string& path, std::size_t max_size, std::optional<PasswordFileOwners>)
{
    const int fd = ::_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0)
        return -1;
    struct _stat64 info {};
    if (::_fstat64(fd, &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG || info.st_size < 0 ||
        static_cast<unsigned long long>(info.st_size) > max_size) {
        ::_close(fd);
        return -1;
    }
    return fd;
}
int read_some(int fd, char* buffer, unsigned size)
{
    return ::_read(fd, buffer, size);
}
void close_file(int fd)
{
    ::_close(fd);
}
#else
bool acceptable(const struct stat& info, std::size_t max_size, std::optional<PasswordFileOwners> owners)
{
    if (!S_ISREG(info.st_mode) || info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > max_size)
        return false;
    if (!owners)
        return true;
    // Someone else could have put any text there, or made it point at
    // anything: only the running user's own file, or root's, will do.
    const bool users_own = *owners == PasswordFileOwners::root_or_user && info.st_uid == ::geteuid();
    if (info.st_uid != 0 && !users_own)
        return false;
    return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Opening is already an act for a device: a terminal becomes the controlling
// terminal of a session leader, a watchdog starts counting, a serial port
// raises DTR. So the name is looked at through an O_PATH handle, which no
// driver sees, and only a file that passes is opened, through that handle
// rather than the name, which may lead elsewhere by then.
int open_checked(const std::string& path, std::size_t max_size, std::optional<PasswordFileOwners> owners)
{
    // A link is followed only where no owner is asked for (a CA file in
    // /etc/ssl/certs is one): the handle then holds what it leads to.
    const int handle = ::open(path.c_str(), O_PATH | (owners ? O_NOFOLLOW : 0) | O_CLOEXEC);
    if (handle < 0)
        return -1;
    struct stat seen {};
    int fd = -1;
    if (::fstat(handle, &seen) == 0 && acceptable(seen, max_size, owners)) {
        // openat(handle, "", ...) would need AT_EMPTY_PATH, which open lacks;
        // the handle's entry under /proc opens the very inode it holds.
        const std::string self = "/proc/self/fd/" + std::to_string(handle);
        fd = ::open(self.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    ::close(handle);
    struct stat opened {};
    if (fd >= 0 && (::fstat(fd, &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino)) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}
int read_some(int fd, char* buffer, unsigned size)
{
    ssize_t got = 0;
    do {
        got = ::read(fd, buffer, size);
    } while (got < 0 && errno == EINTR);
    return static_cast<int>(got);
}
void close_file(int fd)
{
    ::close(fd);
}
#endif

}  // namespace

std::optional<std::string> read_small_file(const std::string& path, std::size_t max_size,
                                           std::optional<PasswordFileOwners> owners)
{
    const int fd = open_checked(path, max_size, owners);
    if (fd < 0)
        return std::nullopt;
    // The file may grow after the check: read no more than the limit and one
    // byte, and refuse a file that gives it.
    std::string text;
    char buffer[1024];
    int got = 0;
    while (text.size() <= max_size && (got = read_some(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    close_file(fd);
    if (got < 0 || text.size() > max_size)
        return std::nullopt;
    return text;
}

std::optional<std::string> read_password_file(const std::string& path, PasswordFileOwners owners)
{
    std::optional<std::string> text = read_small_file(path, kMaxPasswordFile, owners);
    if (!text)
        return std::nullopt;
    std::string line = text->substr(0, text->find('\n'));
    while (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

bool is_regular_file(const std::string& path)
{
#ifdef _WIN32
    struct _stat64 info {};
    return ::_stat64(path.c_str(), &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG;
#else
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
#endif
}

#ifndef _WIN32
bool nothing_named(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}
#endif

// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/settings_files.h"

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

constexpr long long kMaxPasswordFile = 4096;

#ifdef _WIN32
int open_read_only(const std::string& path)
{
    return ::_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}
bool trusted(int fd, PasswordFileOwners)
{
    struct _stat64 info {};
    return ::_fstat64(fd, &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG && info.st_size <= kMaxPasswordFile;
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
int open_read_only(const std::string& path)
{
    // No link, and no wait on a pipe that nobody writes.
    return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}
bool trusted(int fd, PasswordFileOwners owners)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxPasswordFile)
        return false;
    // Someone else could have put any text there, or made it point at
    // anything: only the running user's own file, or root's, will do.
    const bool users_own = owners == PasswordFileOwners::root_or_user && info.st_uid == ::geteuid();
    if (info.st_uid != 0 && !users_own)
        return false;
    return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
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

// Whether the open file is a regular one of at most max_size bytes, of an
// owner that `owners` allows (and writable by no one else) when it is set.
bool small_regular_file(int fd, std::size_t max_size, std::optional<PasswordFileOwners> owners)
{
#ifdef _WIN32
    (void)owners;
    struct _stat64 info {};
    return ::_fstat64(fd, &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG && info.st_size >= 0 &&
        static_cast<unsigned long long>(info.st_size) <= max_size;
#else
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<unsigned long long>(info.st_size) > max_size)
        return false;
    if (!owners)
        return true;
    const bool users_own = *owners == PasswordFileOwners::root_or_user && info.st_uid == ::geteuid();
    return (info.st_uid == 0 || users_own) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
#endif
}

int open_small_file(const std::string& path)
{
#ifdef _WIN32
    return ::_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
    // No link, no wait on a pipe that nobody writes, and never the
    // controlling terminal.
    return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
#endif
}

}  // namespace

// Until the shared reader of small files comes to this branch: the same
// contract, so that the publisher can read its CA file through it now.
std::optional<std::string> read_small_file(const std::string& path, std::size_t max_size,
                                           std::optional<PasswordFileOwners> owners)
{
    const int fd = open_small_file(path);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> whole;
    if (small_regular_file(fd, max_size, owners)) {
        // The file may grow after the check: read no more than the limit
        // and one byte, and refuse a file that gives it.
        std::string text;
        char buffer[4096];
        int got = 0;
        while (text.size() <= max_size && (got = read_some(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(got));
        if (got >= 0 && text.size() <= max_size)
            whole = std::move(text);
    }
    close_file(fd);
    return whole;
}

std::optional<std::string> read_password_file(const std::string& path, PasswordFileOwners owners)
{
    const int fd = open_read_only(path);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> line;
    if (trusted(fd, owners)) {
        // The file may grow after the check: read no more than the limit
        // and one byte, and refuse a file that gives it.
        std::string text;
        char buffer[1024];
        int got = 0;
        while (text.size() <= kMaxPasswordFile && (got = read_some(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(got));
        if (got >= 0 && text.size() <= kMaxPasswordFile) {
            text = text.substr(0, text.find('\n'));
            while (!text.empty() && text.back() == '\r')
                text.pop_back();
            line = std::move(text);
        }
    }
    close_file(fd);
    return line;
}

bool others_may_change(const std::string& path)
{
#ifdef _WIN32
    // Windows' own access lists decide there; nothing of them is read here.
    (void)path;
    return false;
#else
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return true;
    if (info.st_uid != 0 && info.st_uid != ::geteuid())
        return true;
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
#endif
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

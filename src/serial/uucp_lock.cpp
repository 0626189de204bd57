// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/uucp_lock.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix_io.h"

namespace {

std::mutex folder_mutex;
std::string lock_folder = "/run/lock";

std::mutex hook_mutex;
std::function<void(const std::string&)> stale_lock_hook;

// The lock files this process holds: a lock naming our own process id is
// live only when it is one of these.
std::mutex held_mutex;
std::set<std::string> held_locks;

bool held_by_us(const std::string& path)
{
    std::lock_guard lock(held_mutex);
    return held_locks.count(path) != 0;
}

void mark_held(const std::string& path, bool held)
{
    std::lock_guard lock(held_mutex);
    if (held)
        held_locks.insert(path);
    else
        held_locks.erase(path);
}

enum class LockState { none, live, stale };

// How long a lock file may go without a process id before it counts as left
// behind: other programs write theirs in one go, within a moment.
constexpr std::time_t kUnreadableLockAge = 10;

bool is_alive(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// What one look at a lock file found, and which file it was.
struct LockFile {
    LockState state = LockState::none;
    std::optional<pid_t> holder;
    dev_t device = 0;
    ino_t inode = 0;
};

// Which process the lock file names; state none when there is no lock file.
LockFile read_lock(const std::string& path)
{
    LockFile seen;
    // Named after a port from settings: whatever stands there must not
    // become our terminal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        struct stat info {};
        // A lock that is there but cannot be read is still a lock.
        if (::lstat(path.c_str(), &info) == 0)
            seen.state = LockState::live;
        return seen;
    }
    char buffer[32];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    struct stat info {};
    const bool known = ::fstat(fd, &info) == 0;
    ::close(fd);
    seen.device = info.st_dev;
    seen.inode = info.st_ino;
    seen.holder = uucp_lock_holder(std::string_view(buffer, got > 0 ? static_cast<std::size_t>(got) : 0));
    if (!seen.holder) {
        // A lock with no process id in it may be one being written just now;
        // one that stays so was left by a program that died while writing
        // it. A time stamp in the future is no sign of a writer at work (a
        // clock set back, a file copied in), or the lock would count as live
        // for good.
        const std::time_t age = std::time(nullptr) - info.st_mtime;
        const bool written_lately = !known || (age >= 0 && age < kUnreadableLockAge);
        seen.state = written_lately ? LockState::live : LockState::stale;
        return seen;
    }
    // Our own process id in a lock we do not hold is a leftover of an earlier
    // process that had the same id: where process ids restart with the
    // machine, the next start is often given the same one.
    if (*seen.holder == ::getpid())
        seen.state = held_by_us(path) ? LockState::live : LockState::stale;
    else
        seen.state = is_alive(*seen.holder) ? LockState::live : LockState::stale;
    return seen;
}

bool is_file(const std::string& path, dev_t device, ino_t inode)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

enum class Removal { removed, replaced, refused };

// Removes the stale lock file seen, and only that file: another program may
// have taken the stale lock over since, and its fresh lock then stands in
// the same place as a new file.
Removal remove_stale_lock(const std::string& path, const LockFile& seen)
{
    {
        std::lock_guard lock(hook_mutex);
        if (stale_lock_hook)
            stale_lock_hook(path);
    }
    // This narrows the take-over race but cannot close it: between the check
    // and the unlink another program may still replace the file, and lock
    // files offer no atomic compare-and-unlink.
    if (!is_file(path, seen.device, seen.inode))
        return Removal::replaced;
    if (::unlink(path.c_str()) == 0 || errno == ENOENT)
        return Removal::removed;
    return Removal::refused;
}

// Our lock's contents, whole, in a new file of the lock folder; empty when
// the folder cannot be written.
std::string write_own_lock(const std::string& folder)
{
    std::string temp = folder + "/LTMP.XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return {};
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
    // Readable by all: other programs read it to see whether we are alive.
    bool ok = write_all(fd, text) && ::fchmod(fd, 0644) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(temp.c_str());
        return {};
    }
    return temp;
}

}  // namespace

std::optional<pid_t> uucp_lock_holder(std::string_view text)
{
    constexpr std::string_view ascii = " \t\r\n0123456789";
    if (text.size() == sizeof(int) && text.find_first_not_of(ascii) != std::string_view::npos) {
        int pid = 0;
        std::memcpy(&pid, text.data(), sizeof pid);
        return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
    }
    const std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos)
        return std::nullopt;
    int pid = 0;
    const char* const last = text.data() + text.size();
    const auto [end, error] = std::from_chars(text.data() + begin, last, pid);
    if (error != std::errc() || pid <= 0 ||
        std::string_view(end, static_cast<std::size_t>(last - end)).find_first_not_of(" \t\r\n") !=
            std::string_view::npos)
        return std::nullopt;
    return pid;
}

void set_uucp_lock_folder(std::string folder)
{
    std::lock_guard lock(folder_mutex);
    lock_folder = std::move(folder);
}

std::string uucp_lock_folder()
{
    std::lock_guard lock(folder_mutex);
    return lock_folder;
}

void set_stale_lock_hook(std::function<void(const std::string&)> hook)
{
    std::lock_guard lock(hook_mutex);
    stale_lock_hook = std::move(hook);
}

std::string uucp_lock_path(int device_fd)
{
    // By the device's own name: a link such as /dev/serial/by-id/... and
    // /dev/ttyUSB0 are the same port to every program. The name the handle
    // was reached by is the kernel's to tell, from the handle itself.
    struct stat info {};
    if (::fstat(device_fd, &info) != 0 || info.st_nlink == 0)
        return {};
    const std::string self = "/proc/self/fd/" + std::to_string(device_fd);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(self.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target || target[0] != '/')
        return {};
    const std::string_view device(target, static_cast<std::size_t>(length));
    const std::string_view name = device.substr(device.rfind('/') + 1);
    if (name.empty())
        return {};
    return uucp_lock_folder() + "/LCK.." + std::string(name);
}

bool uucp_locked(int device_fd)
{
    const std::string path = uucp_lock_path(device_fd);
    return !path.empty() && read_lock(path).state == LockState::live;
}

bool UucpLock::acquire(int device_fd)
{
    release();
    const std::string lock = uucp_lock_path(device_fd);
    if (lock.empty())
        return true;
    if (read_lock(lock).state == LockState::live)
        return false;
    // Linked into place whole, so that no other program ever reads a lock
    // without its process id.
    const std::string temp = write_own_lock(uucp_lock_folder());
    if (temp.empty())
        return true;  // no lock folder we may write: go on without
    bool busy = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (::link(temp.c_str(), lock.c_str()) == 0) {
            struct stat info {};
            if (::lstat(lock.c_str(), &info) == 0) {
                device_ = info.st_dev;
                inode_ = info.st_ino;
            }
            path_ = lock;
            mark_held(path_, true);
            break;
        }
        if (errno != EEXIST)
            break;  // no links there: go on without
        const LockFile seen = read_lock(lock);
        if (seen.state == LockState::live) {
            busy = true;
            break;
        }
        // A stale lock of another user in a sticky lock folder stays where
        // it is: go on without a lock of our own.
        if (seen.state == LockState::stale && remove_stale_lock(lock, seen) == Removal::refused)
            break;
    }
    ::unlink(temp.c_str());
    return !busy;
}

void UucpLock::release() noexcept
{
    if (path_.empty())
        return;
    // Only while it is still ours: a lock another program took over after
    // judging ours stale is theirs now, even where it names our process id.
    if (is_file(path_, device_, inode_) && read_lock(path_).holder == ::getpid())
        ::unlink(path_.c_str());
    mark_held(path_, false);
    path_.clear();
    device_ = 0;
    inode_ = 0;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// UUCP lock files: how serial programs that take no flock mark a port as
// theirs. "LCK..ttyUSB0" in the lock folder holds the holder's process id,
// ten characters right-aligned and a newline. A lock naming a live process
// makes the port busy; one left by a process that died does not.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

// The folder of the lock files, /run/lock unless set.
void set_uucp_lock_folder(std::string folder);
std::string uucp_lock_folder();

// The lock file of the device a handle holds (find_terminal's, or an open
// port's): named after the device's own name, which the kernel keeps with the
// handle. The path is not looked up again, so a link re-pointed since the
// handle was made cannot make the lock name another device. Empty when the
// handle holds no named file (one removed meanwhile, a socket).
std::string uucp_lock_path(int device_fd);

// The process id the text of a lock file (its first 32 bytes at most) names:
// ten characters right-aligned and a newline, or, from older programs, the
// number's four bytes as they are in memory. Nothing when it holds neither.
std::optional<pid_t> uucp_lock_holder(std::string_view text);

// A live process holds the device through its lock file. A lock whose
// process id cannot be read counts as held while it is fresh, as other
// serial programs count it.
bool uucp_locked(int device_fd);

// Runs between judging a lock file stale and removing it, with the lock
// file's path: where a test puts a competitor's fresh lock in its place.
void set_stale_lock_hook(std::function<void(const std::string&)> hook);

// Our own lock file, from acquire() to release() or destruction.
class UucpLock {
public:
    UucpLock() = default;
    ~UucpLock() { release(); }
    UucpLock(const UucpLock&) = delete;
    UucpLock& operator=(const UucpLock&) = delete;

    // False when a live process holds the device. Takes over a stale lock.
    // Where no lock file can be written (no lock folder we may write in, a
    // stale lock we may not remove), goes on without one: true, and held()
    // is false.
    bool acquire(int device_fd);
    // Removes our lock file, if it is still ours.
    void release() noexcept;
    bool held() const { return !path_.empty(); }

private:
    std::string path_;  // empty while we hold no lock file
    dev_t device_ = 0;  // and which file it is
    ino_t inode_ = 0;
};

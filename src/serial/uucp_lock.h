// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// UUCP lock files: how serial programs that take no flock mark a port as
// theirs. "LCK..ttyUSB0" in the lock folder holds the holder's process id,
// ten characters right-aligned and a newline. A lock naming a live process
// makes the port busy; one left by a process that died does not.

#include <string>

// The folder of the lock files, /run/lock unless set.
void set_uucp_lock_folder(std::string folder);
std::string uucp_lock_folder();

// The lock file of a device path: named after the device the path leads to.
std::string uucp_lock_path(const std::string& device_path);

// A live process holds the device through its lock file. A lock whose
// process id cannot be read counts as held, as other serial programs count it.
bool uucp_locked(const std::string& device_path);

// Our own lock file, from acquire() to release() or destruction.
class UucpLock {
public:
    UucpLock() = default;
    ~UucpLock() { release(); }
    UucpLock(const UucpLock&) = delete;
    UucpLock& operator=(const UucpLock&) = delete;

    // False when a live process holds the device. Takes over a stale lock.
    // Where the lock folder cannot be written, goes on without a lock: true.
    bool acquire(const std::string& device_path);
    // Removes our lock file, if it is still ours.
    void release() noexcept;

private:
    std::string path_;  // empty while we hold no lock file
};

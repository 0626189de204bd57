// SPDX-License-Identifier: GPL-3.0-or-later
// Lock files written by other programs, or by anyone at all in a folder open
// to all: the reader of their process id against a second, plain reading of
// the same rules, and the whole look at a lock file on disk.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include "serial/uucp_lock.h"

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

bool is_space(char c)
{
    return is_blank(c) || c == '\r' || c == '\n';
}

// Blanks, decimal digits of a number from 1 to INT_MAX, then only blanks and
// line ends; or four bytes, not all of them digits and spaces, of a positive
// int.
std::optional<pid_t> plain_holder(std::string_view text)
{
    bool all_text = true;
    for (char c : text)
        all_text = all_text && (is_space(c) || (c >= '0' && c <= '9'));
    if (text.size() == sizeof(int) && !all_text) {
        int pid = 0;
        std::memcpy(&pid, text.data(), sizeof pid);
        return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
    }
    std::size_t at = 0;
    while (at < text.size() && is_blank(text[at]))
        ++at;
    if (at < text.size() && text[at] == '-')
        return std::nullopt;
    long long value = 0;
    const std::size_t digits_from = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        value = value * 10 + (text[at] - '0');
        if (value > 0x7fffffff)
            return std::nullopt;
        ++at;
    }
    if (at == digits_from || value == 0)
        return std::nullopt;
    for (; at < text.size(); ++at)
        if (!is_space(text[at]))
            return std::nullopt;
    return static_cast<pid_t>(value);
}

std::string scratch_folder()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base ? base : "/tmp") + "/fuzz-locks-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        std::abort();
    return pattern;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A lock file is read 32 bytes at most.
    const std::string_view text(reinterpret_cast<const char*>(data), size < 32 ? size : 32);
    const std::optional<pid_t> holder = uucp_lock_holder(text);
    if (holder != plain_holder(text))
        std::abort();
    if (holder && *holder <= 0)
        std::abort();

    // The same bytes as a lock file in a folder of our own: looked at, and
    // taken over when stale, then let go.
    static const std::string folder = scratch_folder();
    set_uucp_lock_folder(folder);
    // The lock is named after the file a handle holds: one in the folder
    // stands in for the device.
    static const int device = [] {
        const std::string stand_in = folder + "/ttyFuzz";
        if (FILE* file = std::fopen(stand_in.c_str(), "wb"))
            std::fclose(file);
        return ::open(stand_in.c_str(), O_PATH | O_CLOEXEC);
    }();
    if (device < 0)
        std::abort();
    const std::string lock = folder + "/LCK..ttyFuzz";
    if (FILE* file = std::fopen(lock.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    const bool locked = uucp_locked(device);
    {
        UucpLock ours;
        const bool taken = ours.acquire(device);
        if (taken == locked && holder && *holder != ::getpid())
            std::abort();  // a live holder makes it busy, a dead one does not
    }
    ::unlink(lock.c_str());
    return 0;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the fault tests measure of their own process: resident memory, open
// file descriptors, threads and CPU time, read from /proc and getrusage.

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Under AddressSanitizer freed memory waits in a quarantine of up to
// 256 MB, so the resident size grows with every allocation and tells
// nothing of leaks there; ThreadSanitizer's shadow and its records of
// every lock and thread grow the same way: the figures are printed but not
// judged.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kResidentSizeIsJudged = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kResidentSizeIsJudged = false;
#else
inline constexpr bool kResidentSizeIsJudged = true;
#endif
#else
inline constexpr bool kResidentSizeIsJudged = true;
#endif

// Resident set in kB, from VmRSS in /proc/self/status; -1 when unreadable.
inline long resident_kb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

inline long entries_in(const char* folder)
{
    long count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(folder, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    return error ? -1 : count;
}

// The iterator's own descriptor is among them; it is there every time.
inline long open_fd_count()
{
    return entries_in("/proc/self/fd");
}
inline long thread_count()
{
    return entries_in("/proc/self/task");
}

inline std::string first_line(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// Threads that bear the program's name: the main thread and every plain
// std::thread (the port's watcher, the simulator). Qt names its own, such
// as the pool threads it starts and ends as it likes.
inline long own_thread_count()
{
    const std::string name = first_line("/proc/self/comm");
    long count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        count += first_line(it->path() / "comm") == name;
    return error ? -1 : count;
}

// User plus system time of the whole process, in seconds.
inline double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// What each open descriptor refers to, for telling which one came or went.
inline std::vector<std::string> open_fd_targets()
{
    std::vector<std::string> targets;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::error_code unreadable;
        const auto target = std::filesystem::read_symlink(it->path(), unreadable);
        targets.push_back(it->path().filename().string() + " -> " + (unreadable ? "?" : target.string()));
    }
    std::sort(targets.begin(), targets.end());
    return targets;
}

struct ProcessFigures {
    long rss_kb = resident_kb();
    long fds = open_fd_count();
    long threads = own_thread_count();
    long all_threads = thread_count();
    std::vector<std::string> fd_targets = open_fd_targets();

    void print(const char* when) const
    {
        std::printf("[ figures  ] %-22s VmRSS %ld kB, %ld fds, %ld threads of its own (%ld in all)\n", when,
                    rss_kb, fds, threads, all_threads);
        std::fflush(stdout);
    }
};

// The descriptors that came or went between two readings.
inline void print_fd_changes(const ProcessFigures& before, const ProcessFigures& after)
{
    for (const std::string& target : after.fd_targets)
        if (!std::binary_search(before.fd_targets.begin(), before.fd_targets.end(), target))
            std::printf("[ figures  ]     new fd %s\n", target.c_str());
    for (const std::string& target : before.fd_targets)
        if (!std::binary_search(after.fd_targets.begin(), after.fd_targets.end(), target))
            std::printf("[ figures  ]     gone fd %s\n", target.c_str());
}

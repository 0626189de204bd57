// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A piece of work run in a child process that this one traces (ptrace), so
// that a test can count the system calls it makes (how many locks, syncs,
// renames a save costs), kill it as it enters any one of them (the state a
// crash at that very point leaves behind), or hold it there while another
// process does its work. Linux only.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>

class Tracee {
public:
    // prepare runs in the child first, untraced (to become another user,
    // say); then work runs traced, and the child stops before its first
    // system call after that.
    Tracee(const std::function<bool()>& prepare, const std::function<bool()>& work)
    {
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            if (!prepare())
                _exit(3);
            // A process that changed its user is not dumpable, and its parent
            // could then not trace it unless it is root.
            prctl(PR_SET_DUMPABLE, 1);
            if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
                _exit(4);
            raise(SIGSTOP);
            _exit(work() ? 0 : 1);
        }
        if (pid_ < 0 || waitpid(pid_, &status_, 0) != pid_ || !WIFSTOPPED(status_))
            return;  // prepare failed: the child has exited
        started_ = alive_ = true;
        ptrace(PTRACE_SETOPTIONS, pid_, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    }
    ~Tracee()
    {
        if (alive_)
            kill();
    }
    Tracee(const Tracee&) = delete;
    Tracee& operator=(const Tracee&) = delete;

    bool started() const { return started_; }
    bool alive() const { return alive_; }

    // Runs until it is about to make a system call for which stop(number)
    // holds, and holds it there; false when it ended first.
    bool run_until_entry(const std::function<bool(long number)>& stop)
    {
        while (step())
            if (entering_ && stop(number_))
                return true;
        return false;
    }

    // Runs until a system call for which stop(number, result) holds has
    // returned (result: the value, or minus the error number), and holds it
    // there; false when it ended first.
    bool run_until_return(const std::function<bool(long number, long result)>& stop)
    {
        while (step())
            if (!entering_ && stop(number_, result_))
                return true;
        return false;
    }

    // Killed where it is held: a call it was about to make is never made.
    void kill()
    {
        if (!alive_)
            return;  // its process id may be another's by now
        ::kill(pid_, SIGKILL);
        while (alive_ && waitpid(pid_, &status_, 0) == pid_)
            alive_ = !(WIFEXITED(status_) || WIFSIGNALED(status_));
        killed_ = true;
    }

    // Lets it run to its end, counting its calls; whether work returned true.
    bool finish()
    {
        while (step()) {}
        return succeeded();
    }

    // Lets it run to its end untraced.
    bool release()
    {
        if (alive_ && ptrace(PTRACE_DETACH, pid_, nullptr, nullptr) == 0)
            while (alive_ && waitpid(pid_, &status_, 0) == pid_)
                alive_ = !(WIFEXITED(status_) || WIFSIGNALED(status_));
        return succeeded();
    }

    bool succeeded() const { return !alive_ && !killed_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0; }
    int calls() const { return calls_; }
    int count(long number) const
    {
        const auto found = by_number_.find(number);
        return found == by_number_.end() ? 0 : found->second;
    }

private:
    // On to the next entry to or return from a system call; false when it ended.
    bool step()
    {
        int pass_on = 0;
        while (alive_) {
            if (ptrace(PTRACE_SYSCALL, pid_, nullptr, pass_on) != 0 || waitpid(pid_, &status_, 0) != pid_) {
                kill();
                return false;
            }
            if (WIFEXITED(status_) || WIFSIGNALED(status_)) {
                alive_ = false;
                return false;
            }
            pass_on = 0;
            if (WSTOPSIG(status_) != (SIGTRAP | 0x80)) {
                pass_on = WSTOPSIG(status_);  // a signal of the child's own
                continue;
            }
            __ptrace_syscall_info info{};
            if (ptrace(PTRACE_GET_SYSCALL_INFO, pid_, reinterpret_cast<void*>(sizeof info), &info) <= 0)
                continue;
            if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                entering_ = true;
                number_ = static_cast<long>(info.entry.nr);
                ++calls_;
                ++by_number_[number_];
                return true;
            }
            if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
                entering_ = false;
                result_ = static_cast<long>(info.exit.rval);
                return true;
            }
        }
        return false;
    }

    pid_t pid_ = -1;
    int status_ = 0;
    bool started_ = false, alive_ = false, killed_ = false;
    bool entering_ = false;
    long number_ = -1, result_ = 0;
    int calls_ = 0;
    std::map<long, int> by_number_;
};

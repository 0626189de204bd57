// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A piece of work run in a child process that this one traces (ptrace), so
// that a test can count the system calls it makes (how many locks, syncs,
// renames a save costs) or kill it as it enters any one of them: the state
// a crash at that very point leaves behind. Linux only.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>

struct TracedRun {
    bool started = false;  // became what prepare asked and came under the trace
    bool killed = false;  // killed entering call number kill_at
    bool succeeded = false;  // ran to the end and work returned true
    int calls = 0;  // system calls entered
    std::map<long, int> by_number;  // calls entered, by system call number

    int count(long number) const
    {
        const auto found = by_number.find(number);
        return found == by_number.end() ? 0 : found->second;
    }
};

// prepare runs in the child first, untraced (to become another user, say);
// then work runs traced. kill_at: the number, from 1, of the system call
// whose entry is the child's last moment; 0 lets it run to the end.
inline TracedRun run_traced(const std::function<bool()>& prepare, const std::function<bool()>& work,
                            int kill_at = 0)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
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
    TracedRun run;
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return run;
    if (!WIFSTOPPED(status))
        return run;  // prepare failed: the child has exited
    run.started = true;
    ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int pass_on = 0;
    for (;;) {
        if (!run.killed && ptrace(PTRACE_SYSCALL, child, nullptr, pass_on) != 0)
            kill(child, SIGKILL);
        pass_on = 0;
        if (waitpid(child, &status, 0) != child || WIFEXITED(status) || WIFSIGNALED(status))
            break;
        if (run.killed)
            continue;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            pass_on = WSTOPSIG(status);  // a signal of the child's own
            continue;
        }
        __ptrace_syscall_info info{};
        if (ptrace(PTRACE_GET_SYSCALL_INFO, child, reinterpret_cast<void*>(sizeof info), &info) <= 0 ||
            info.op != PTRACE_SYSCALL_INFO_ENTRY)
            continue;
        ++run.calls;
        ++run.by_number[static_cast<long>(info.entry.nr)];
        if (run.calls == kill_at) {
            // Stopped at the entry: the call is never made.
            kill(child, SIGKILL);
            run.killed = true;
        }
    }
    run.succeeded = !run.killed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

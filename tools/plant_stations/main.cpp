// SPDX-License-Identifier: GPL-3.0-or-later
// plant-stations: a plant's worth of weighing stations publishing to a
// broker through the window's own publisher, for the board's demo, tests and
// benchmark. Each station is one publisher with its own name, topics and
// last will, given readings at the window's pace. Prints one line when all
// its stations are connected; SIGINT or SIGTERM closes every station as a
// window closing does (offline sent); SIGKILL leaves them to their last will.

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "plant_stations/plant_options.h"
#include "plant_stations/station_set.h"

namespace {

constexpr int kUsageError = 2;
// Each station takes two descriptors (the broker's socket and the wake
// socket); with stdio and a margin this stays well below select()'s 1,024.
constexpr int kStationsAProcess = 250;
using Clock = StationSet::Clock;

void print_usage()
{
    std::fprintf(stderr,
                 "usage: plant-stations --broker mqtt://host[:port] [--stations N] [--topic T] [--prefix P]\n"
                 "         [--user U] [--password-file F] [--ca-file F] [--port-name NAME] [--separator S]\n"
                 "         [--unplugged N] [--silent N] [--after SECONDS]\n"
                 "         [--dying N --die-after SECONDS] [--seconds SECONDS]\n"
                 "The first --unplugged stations report their port closed and the next --silent ones stop\n"
                 "reading, --after seconds in (2); the last --dying ones run in a process of their own that\n"
                 "is killed with SIGKILL after --die-after seconds. Runs --seconds, or until SIGINT/SIGTERM.\n");
}

timespec until(Clock::time_point when)
{
    const auto left = std::max(Clock::duration::zero(), when - Clock::now());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// Plays the stations until a signal or the end; a dying set kills itself.
int play(const PlantOptions& options, int first, int last, bool dying, const sigset_t& stop_signals)
{
    const auto started = Clock::now();
    const auto seconds = [&](double s) {
        return started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
    };
    const auto end = dying    ? seconds(options.die_after)
        : options.seconds > 0 ? seconds(options.seconds)
                              : Clock::time_point::max();
    StationSet set(options, first, last);
    bool told = false;
    set.play([&](Clock::time_point next) {
        if (!told && set.connected() == set.size()) {
            std::printf("plant-stations: %s to %s connected%s\n", station_name(options.prefix, first).c_str(),
                        station_name(options.prefix, last - 1).c_str(), dying ? " (dying)" : "");
            std::fflush(stdout);
            told = true;
        }
        const timespec wait = until(std::min(next, end));
        if (sigtimedwait(&stop_signals, nullptr, &wait) > 0)
            return true;
        if (Clock::now() >= end) {
            if (dying)
                raise(SIGKILL);
            return true;
        }
        return false;
    });
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const ParsedOptions parsed = parse_plant_options(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.options) {
        std::fprintf(stderr, "plant-stations: %s\n", parsed.error.c_str());
        print_usage();
        return kUsageError;
    }
    const PlantOptions& options = *parsed.options;

    // The signals are taken by sigtimedwait between readings, in this thread;
    // every thread started later inherits them blocked.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // The publisher's thread watches its sockets with select(), which takes
    // descriptors below 1,024 only: a window has one publisher, a process of
    // this player at most kStationsAProcess. The first group plays here, the
    // others (and the dying ones, apart) in processes forked before any
    // thread starts, which die with this one.
    struct Group {
        int first, last;
        bool dying;
    };
    std::vector<Group> groups;
    const int lasting = options.stations - options.dying;
    for (int first = 0; first < options.stations;) {
        const int limit = first < lasting ? lasting : options.stations;
        const int end = std::min(limit, first + kStationsAProcess);
        groups.push_back({first, end, first >= lasting});
        first = end;
    }
    std::vector<pid_t> children;
    const pid_t parent = getpid();
    std::fflush(stdout);
    for (std::size_t g = 1; g < groups.size(); ++g) {
        const pid_t child = fork();
        if (child < 0) {
            std::perror("plant-stations: fork");
            break;
        }
        if (child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(1);
            return play(options, groups[g].first, groups[g].last, groups[g].dying, stop_signals);
        }
        children.push_back(child);
    }
    const int status = play(options, groups[0].first, groups[0].last, groups[0].dying, stop_signals);
    for (const pid_t child : children)
        kill(child, SIGTERM);
    for (const pid_t child : children)
        waitpid(child, nullptr, 0);
    return status;
}

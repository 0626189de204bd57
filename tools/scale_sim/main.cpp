// SPDX-License-Identifier: GPL-3.0-or-later
// scale-sim: a weighing scale on a pseudo-terminal, for the demo and for
// trying the display by hand. Prints the device to open, then plays a script
// until SIGINT or SIGTERM. With --display-settings it first writes a settings
// file for the display, through the display's own writer, that opens this
// scale at start: by its link or device, or by the name --display-port gives
// (the COM port Wine maps to the link, say). The log on stderr is for
// people; --events FILE writes one line a happening for programs to read
// (scale_sim/event_line.h).

#include "settings/settings_file.h"
#include "scale_sim/script.h"
#include "scale_sim/simulator.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <pthread.h>

namespace {

constexpr int kUsageError = 2;

struct Arguments {
    std::string link;
    std::string script_file;
    std::string display_settings;
    std::string display_port;
    std::string events;
    bool quiet = false;
};

void print_usage()
{
    std::fprintf(stderr,
                 "usage: scale-sim [--link PATH] [--script FILE] [--display-settings FILE [--display-port NAME]] "
                 "[--events FILE] [--quiet]\n");
}

bool parse_arguments(int argc, char** argv, Arguments& arguments)
{
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--quiet") {
            arguments.quiet = true;
        } else if (word == "--link" && i + 1 < argc) {
            arguments.link = argv[++i];
        } else if (word == "--script" && i + 1 < argc) {
            arguments.script_file = argv[++i];
        } else if (word == "--display-settings" && i + 1 < argc) {
            arguments.display_settings = argv[++i];
        } else if (word == "--display-port" && i + 1 < argc) {
            arguments.display_port = argv[++i];
        } else if (word == "--events" && i + 1 < argc) {
            arguments.events = argv[++i];
        } else {
            return false;
        }
    }
    return true;
}

bool read_file(const std::string& path, std::string& text)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::ostringstream content;
    content << file.rdbuf();
    text = content.str();
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Arguments arguments;
    if (!parse_arguments(argc, argv, arguments)) {
        print_usage();
        return kUsageError;
    }

    std::string text(demo_script());
    if (!arguments.script_file.empty() && !read_file(arguments.script_file, text)) {
        std::fprintf(stderr, "scale-sim: cannot read %s: %s\n", arguments.script_file.c_str(),
                     std::strerror(errno));
        return kUsageError;
    }
    const ParsedScript script = parse_script(text);
    if (script.error) {
        const std::string name = arguments.script_file.empty() ? "demo" : arguments.script_file;
        std::fprintf(stderr, "scale-sim: %s: %s\n", name.c_str(), script.error->text().c_str());
        return kUsageError;
    }

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> events(nullptr, std::fclose);
    if (!arguments.events.empty()) {
        events.reset(std::fopen(arguments.events.c_str(), "w"));
        if (!events) {
            std::fprintf(stderr, "scale-sim: cannot write %s: %s\n", arguments.events.c_str(),
                         std::strerror(errno));
            return kUsageError;
        }
    }

    // The signals go to one thread that waits for them; every other thread,
    // the simulator's included, inherits the blocked mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    StopFlag stop;
    std::thread signal_waiter([&] {
        int signal = 0;
        sigwait(&signals, &signal);
        stop.request_stop();
    });

    int status = 0;
    try {
        ScaleSimulator::Options options;
        options.link_path = arguments.link;
        options.log = arguments.quiet ? nullptr : stderr;
        options.events = events.get();
        ScaleSimulator simulator(options);

        if (!arguments.display_settings.empty()) {
            // The link outlives a hang-up; the device does not.
            StoredSettings settings;
            settings.port_name = arguments.display_port;
            if (settings.port_name.empty())
                settings.port_name = arguments.link.empty() ? simulator.device_path() : arguments.link;
            settings.auto_open = true;
            write_settings(settings, arguments.display_settings);
        }
        std::printf("device: %s\n", simulator.device_path().c_str());
        if (!arguments.link.empty())
            std::printf("link: %s\n", arguments.link.c_str());
        std::fflush(stdout);

        run_script(script.steps, simulator, stop);
        // A script without a loop leaves the scale answering until stopped.
        while (stop.sleep_for(std::chrono::hours(1))) {}
    } catch (const std::exception& error) {
        std::fprintf(stderr, "scale-sim: %s\n", error.what());
        status = 1;
        // The waiter still blocks in sigwait; wake it with the signal it waits for.
        pthread_kill(signal_waiter.native_handle(), SIGTERM);
    }
    signal_waiter.join();
    return status;
}

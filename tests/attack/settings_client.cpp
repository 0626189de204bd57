// SPDX-License-Identifier: GPL-3.0-or-later
// An operator's program as the attack scripts need it: starts (reads the
// eight settings) and closes (writes them) over and over, through the same
// reader and writer as the window, without a screen.
//   settings-client cycle PATH COUNT   read, then save a new port name, COUNT times
//   settings-client read PATH          prints the port name read
//   settings-client save PATH SET [READY GATE]
//       starts, then closes with one of two complete sets of settings, a or
//       b. With READY and GATE (FIFOs) it writes a byte to READY once
//       started and closes only when GATE is opened for writing, so that
//       several clients close at the same moment. Exits 0 when the save
//       went through, 1 when it failed.
//   settings-client publish PATH       prints the [Publish] settings read
// cycle prints how many saves went through; a failed save is no error there,
// a hang or a crash is.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "publish/publish_settings.h"
#include "settings/settings_file.h"

namespace {

const StoredSettings kSetA{"/dev/ttyS0", "9600", "None", "1", "8", false, false, 0};
const StoredSettings kSetB{"/dev/ttyUSB1", "115200", "Even", "2", "7", true, true, 250};

int cycle(const std::string& path, int count)
{
    int saved = 0;
    for (int i = 0; i < count; ++i) {
        StoredSettings settings = read_settings(path);
        settings.port_name = "COM" + std::to_string(i % 24 + 1);
        try {
            write_settings(settings, path);
            ++saved;
        } catch (const std::exception&) {
            // the close that cannot save: counted, not fatal
        }
    }
    std::printf("saved %d of %d\n", saved, count);
    return 0;
}

// Says "started" on ready, then waits until someone opens gate for writing.
bool wait_at_gate(const char* ready, const char* gate)
{
    const int said = open(ready, O_WRONLY | O_CLOEXEC);
    const bool told = said >= 0 && write(said, "x", 1) == 1;
    if (said >= 0)
        close(said);
    const int waited = told ? open(gate, O_RDONLY | O_CLOEXEC) : -1;
    if (waited >= 0)
        close(waited);
    return waited >= 0;
}

int save(const std::string& path, const std::string& set, const char* ready, const char* gate)
{
    if (set != "a" && set != "b")
        return 2;
    read_settings(path);  // the start
    if (ready != nullptr && !wait_at_gate(ready, gate))
        return 2;
    try {
        write_settings(set == "a" ? kSetA : kSetB, path);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}

// One line: "off", the error, or every setting that publishing uses.
int publish(const std::string& path)
{
    const PublishConfig config = read_publish_config(path);
    const PublishSettings& s = config.settings;
    if (!config.enabled)
        std::printf("off\n");
    else if (!config.error.empty())
        std::printf("%s\n", config.error.c_str());
    else
        std::printf("%s %d %s|%s|%s|%s|%s|%s\n", s.broker.host.c_str(), s.broker.port,
                    s.broker.tls ? "tls" : "plain", s.station.c_str(), s.topic.c_str(), s.user.c_str(),
                    s.password.c_str(), s.ca_file.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (argc == 3 && command == "read") {
        std::printf("%s\n", read_settings(argv[2]).port_name.c_str());
        return 0;
    }
    if (argc == 4 && command == "cycle")
        return cycle(argv[2], std::atoi(argv[3]));
    if (argc == 3 && command == "publish")
        return publish(argv[2]);
    if ((argc == 4 || argc == 6) && command == "save")
        return save(argv[2], argv[3], argc == 6 ? argv[4] : nullptr, argc == 6 ? argv[5] : nullptr);
    std::fprintf(
        stderr,
        "usage: settings-client cycle PATH COUNT | read PATH | save PATH a|b [READY GATE] | publish PATH\n");
    return 2;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// An operator's program as the attack scripts need it: starts (reads the
// eight settings) and closes (writes them) over and over, through the same
// reader and writer as the window, without a screen.
//   settings-client cycle PATH COUNT   read, then save a new port name, COUNT times
//   settings-client read PATH          prints the port name read
//   settings-client publish PATH       prints the [Publish] settings read
// Prints how many saves went through; a failed save is no error here, a hang
// or a crash is.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "publish/publish_settings.h"
#include "settings/settings_file.h"

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (argc == 3 && command == "read") {
        std::printf("%s\n", read_settings(argv[2]).port_name.c_str());
        return 0;
    }
    if (argc == 3 && command == "publish") {
        // One line: "off", the error, or every setting that publishing uses.
        const PublishConfig config = read_publish_config(argv[2]);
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
    if (argc != 4 || command != "cycle") {
        std::fprintf(stderr, "usage: settings-client cycle PATH COUNT | read PATH | publish PATH\n");
        return 2;
    }
    const std::string path = argv[2];
    const int count = std::atoi(argv[3]);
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

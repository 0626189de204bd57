// SPDX-License-Identifier: GPL-3.0-or-later
// open_port LOCK_FOLDER PORT: opens PORT as the program opens its serial port,
// with its lock files in LOCK_FOLDER, and says how on one line: "opened with
// a lock file", "opened without a lock file" or the error's text. Tests run
// it as another user (setpriv) to see what one operator's leftovers do to
// another's program.

#include <cstdio>
#include <functional>

#include "serial/serial_port.h"
#include "serial/uucp_lock.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: open_port LOCK_FOLDER PORT\n");
        return 2;
    }
    set_uucp_lock_folder(argv[1]);
    // Nothing is sent or awaited: no notification needs to run.
    SerialPort port([](std::function<void()>) {});
    port.params.DeviceName = argv[2];
    try {
        port.open();
    } catch (const SerialError& e) {
        std::printf("%s\n", e.what());
        return 1;
    }
    std::printf("opened %s a lock file\n", port.lock_file_missing() ? "without" : "with");
    port.close();
    return 0;
}

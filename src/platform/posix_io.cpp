// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/posix_io.h"

#include <cerrno>
#include <cstddef>

#include <unistd.h>

// Writes from the front of text and drops what was accepted until nothing remains; empty text
// succeeds without a write.
bool write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        // Zero progress counts as failure, avoiding an endless loop.
        if (written <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small POSIX file helpers shared by the settings writer and the lock files.

#include <string_view>

// Writes all of text to fd, going on after short writes and interruptions.
bool write_all(int fd, std::string_view text);

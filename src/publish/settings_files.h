// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The files that the [Publish] section names. Every operator of the station
// may edit the settings file, so a path in it is not trusted: reading it must
// not hang, swallow memory, or hand another user's secret to a broker.

#include <optional>
#include <string>

// The first line of a password file, without its line end. Nothing unless
// the path is a regular file of at most 4 KiB, not a link, owned by the
// running user or root, and writable by no one else.
std::optional<std::string> read_password_file(const std::string& path);

// Whether the path (links followed) is a regular file, so that the TLS
// library never opens a pipe or a device.
bool is_regular_file(const std::string& path);

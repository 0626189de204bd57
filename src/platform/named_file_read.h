// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Files that a settings file names (publishing's password and CA files).
// Every operator of the station may edit the settings file, so a path in it
// is not trusted: reading it must not hang, swallow memory, or hand another
// user's secret to a broker.

#include <cstddef>
#include <optional>
#include <string>

// Whose password files to take. From settings that other users may change
// only root's: they could name one of the running user's own small files
// and a broker of theirs, and so have its first line sent to them.
enum class PasswordFileOwners { root, root_or_user };

// The whole of a small file that settings name, or nothing. The name is
// looked at first through a handle that reaches no driver: only a regular
// file of at most max_size bytes is ever opened, and when owners is set, only
// one that is not a link, of an owner that `owners` allows, and writable by
// no one else; it is opened so that it can never become the controlling
// terminal.
std::optional<std::string> read_small_file(const std::string& path, std::size_t max_size,
                                           std::optional<PasswordFileOwners> owners);

// The first line of a password file, without its line end. Nothing unless
// the path is a regular file of at most 4 KiB, not a link, of an owner that
// `owners` allows, and writable by no one else.
std::optional<std::string> read_password_file(const std::string& path, PasswordFileOwners owners);

// Whether the path (links followed) is a regular file, so that the TLS
// library never opens a pipe or a device.
bool is_regular_file(const std::string& path);

#ifndef _WIN32
// Whether there is no entry at all by that name (a link that leads nowhere
// is one), as opposed to one that cannot be looked at.
bool nothing_named(const std::string& path);
#endif

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where a settings path leads, resolved once and held by a descriptor, so
// that nobody can change it between the check and the use.
//
// A symbolic link on the way is followed only when nobody but root and the
// running user can have made or changed it: the link belongs to one of them,
// and so does every folder it is reached through, none of those folders open
// to others for writing (unless sticky, where others cannot touch what is
// not theirs). The package's link beside the program qualifies; a link that
// an operator put into a shared folder does not.

#include <optional>
#include <string>

#include "platform/unique_fd.h"

struct SettingsPlace {
    UniqueFd folder;  // the folder that holds the file, opened O_DIRECTORY
    std::string name;  // the file's name in it (it may be missing)
};

// Nothing when the path names a folder, leads through an untrusted link or
// a loop, or a folder on the way cannot be opened.
std::optional<SettingsPlace> find_settings_place(const std::string& path);

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether a path can lead only where root put it: settings that decide where
// secrets go are taken only from such a place.

#include <string>

// True when every folder from the top down to the one that holds path's last
// name is a real folder (not a link), root's, and closed to others for
// writing (or sticky, where others cannot rename what is root's). Then no
// one but root can make the name lead elsewhere while it is used. A
// relative path, or one with "." or ".." in it, is never such a path.
bool only_root_controls_folders_of(const std::string& path);

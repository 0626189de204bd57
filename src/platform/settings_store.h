// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading and replacing the settings file on disk, one file per OS
// (settings_store_posix.cpp, settings_store_win32.cpp). The text inside is
// ini_text's business.

#include <cstddef>
#include <functional>
#include <string>

// Larger files are not settings files: they are read as missing and never
// rewritten, so that a huge or sparse file costs neither memory nor time.
constexpr std::size_t kMaxSettingsFileSize = 1024 * 1024;

enum class LoadResult { ok, missing, failed };

// The file's text. Missing: no file at the path. Failed: anything that is not
// a readable regular file of at most kMaxSettingsFileSize bytes.
LoadResult load_settings_file(const std::string& path, std::string& contents);

// Reads the file (a missing one as empty text), passes its text through
// change and stores the result, so that a reader finds either the old or
// the new text whole, even after a crash or a power cut. False when the file
// cannot be read or written safely; the file is then as it was.
bool update_settings_file(const std::string& path, const std::function<std::string(const std::string&)>& change);

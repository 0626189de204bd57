// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading and replacing the settings file on disk, one file per OS
// (settings_store_posix.cpp, settings_store_win32.cpp). The text inside is
// ini_text's business.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Larger files are not settings files: they are read as missing and never
// rewritten, so that a huge or sparse file costs neither memory nor time.
constexpr std::size_t kMaxSettingsFileSize = 1024 * 1024;

enum class LoadResult { ok, missing, failed };

// Who could have written a file, as fstat gave it for the descriptor that
// was read, never from another look at the name, which may lead elsewhere
// by then.
struct FileWriters {
    std::uint32_t owner = 0;
    std::uint32_t mode = 0;  // st_mode
};

// Where a loaded text came from: the settings file, or its journal when the
// journal's text was taken (which it is only in a folder that nobody but
// root and the running user can have put it in). Windows fills in nothing:
// its access lists decide there.
struct LoadedFrom {
    FileWriters file;
    std::optional<FileWriters> journal;
};

// The file's text. Missing: no file at the path. Failed: anything that is not
// a readable regular file of at most kMaxSettingsFileSize bytes. from, when
// given, is set with ok.
LoadResult load_settings_file(const std::string& path, std::string& contents, LoadedFrom* from = nullptr);

// Whether users other than root and the running one could have written the
// text that was loaded: a file of theirs, or one their group or anyone may
// write. False on Windows.
bool others_may_have_written(const LoadedFrom& from);

// Reads the file (a missing one as empty text), passes its text through
// change and stores the result, so that a reader finds either the old or
// the new text whole, even after a crash or a power cut. False when the file
// cannot be read or written safely; the file is then as it was.
bool update_settings_file(const std::string& path, const std::function<std::string(const std::string&)>& change);

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Saving a shared settings file in place, safe against a power cut.
//
// A file rewritten in place is torn if the power goes while it is written.
// So the new text goes first into a companion journal file, with its length
// and checksum, and is synced; only then is the settings file rewritten and
// synced, and the journal emptied. A reader takes the journal's text when
// the journal is complete and the settings file's otherwise: at every moment
// one of the two holds the old or the new text whole. A save that finds a
// complete journal (the one before it was cut off) first finishes that one.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The journal file beside the settings file.
std::string journal_name_for(std::string_view settings_name);

// The journal's bytes for contents; and back: the contents of a complete
// journal, nothing for an empty, torn or foreign one.
std::string journal_record(std::string_view contents);
std::optional<std::string> journal_contents(std::string_view record);

// What a reader takes: the journal's text when it is complete, else the file's.
std::string standing_contents(std::string settings_bytes, std::string_view journal_bytes);

// One step of a save: the file's whole contents replaced by bytes (written
// from the start, cut to their length), then synced to the disk.
struct DiskWrite {
    enum class File { settings, journal } file;
    std::string bytes;
};

// The steps that take the files from the text a reader sees now to
// new_contents. pending: the complete journal an earlier save left.
std::vector<DiskWrite> in_place_save_plan(const std::optional<std::string>& pending, std::string new_contents);

// SPDX-License-Identifier: GPL-3.0-or-later
// A power cut during a save in place. The disk is played in memory: the save
// is the list of its steps, and a cut may fall anywhere inside any step,
// leaving that file with a part of its new bytes over its old ones or over
// garbage (a disk may write the blocks of a file in any order). After every
// such cut a reader must find the old text or the new one, whole.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "text/save_journal.h"

namespace {

struct Disk {
    std::string settings;
    std::string journal;

    std::string& operator[](DiskWrite::File file)
    {
        return file == DiskWrite::File::settings ? settings : journal;
    }
    std::string seen() const { return standing_contents(settings, journal); }
};

// The file after `written` bytes of `bytes` reached the disk over `old`: the
// rest is the old bytes, or garbage where the file grew or its blocks were
// not written yet.
std::string torn(const std::string& old, const std::string& bytes, std::size_t written, bool garbage)
{
    std::string file = bytes.substr(0, written);
    const std::size_t length = std::max(old.size(), bytes.size());
    for (std::size_t i = written; i < length; ++i)
        file += garbage || i >= old.size() ? '\xA5' : old[i];
    return file;
}

std::set<std::size_t> cut_points(std::size_t length)
{
    std::set<std::size_t> points{0, 1, length / 2, length};
    if (length > 0)
        points.insert(length - 1);
    for (std::size_t at = 0; at < length; at += 5)
        points.insert(at);
    return points;
}

TEST(SaveJournal, APowerCutAnywhereInASaveLeavesTheOldOrTheNewText)
{
    const std::string old_text = "; station 3\r\n[Com port]\r\nNumber=COM1\r\nSpeed, bps=9600\r\n";
    const std::string new_text = "; station 3\r\n[Com port]\r\nNumber=/dev/ttyUSB0\r\nSpeed, bps=115200\r\n";
    const std::string shorter = "[Com port]\r\nNumber=COM2\r\n";
    struct Case {
        const char* label;
        Disk disk;  // before the save
        std::optional<std::string> pending;  // the complete journal of a save cut off before
        std::string saved;
    };
    const Case cases[] = {
        {"a plain save", {old_text, ""}, std::nullopt, new_text},
        {"to a shorter text", {new_text, ""}, std::nullopt, shorter},
        {"into an empty file", {"", ""}, std::nullopt, old_text},
        {"after a save cut off while the file was written",
         {torn(old_text, new_text, 20, false), journal_record(new_text)},
         new_text,
         shorter},
        {"after a save cut off at the end", {new_text, journal_record(new_text)}, new_text, old_text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Disk disk = c.disk;
        const std::string before = disk.seen();
        ASSERT_EQ(journal_contents(disk.journal), c.pending);
        int cuts = 0;
        for (const DiskWrite& step : in_place_save_plan(c.pending, c.saved)) {
            for (const std::size_t written : cut_points(step.bytes.size()))
                for (const bool garbage : {false, true}) {
                    Disk cut = disk;
                    cut[step.file] = torn(disk[step.file], step.bytes, written, garbage);
                    const std::string seen = cut.seen();
                    EXPECT_TRUE(seen == before || seen == c.saved)
                        << "cut in the " << (step.file == DiskWrite::File::settings ? "file" : "journal")
                        << " after " << written << " bytes" << (garbage ? ", garbage after them" : "")
                        << "; a reader sees:\n"
                        << seen;
                    ++cuts;
                }
            disk[step.file] = step.bytes;
            const std::string seen = disk.seen();
            EXPECT_TRUE(seen == before || seen == c.saved) << "after a whole step";
        }
        EXPECT_EQ(disk.seen(), c.saved);
        EXPECT_EQ(disk.settings, c.saved);
        EXPECT_EQ(disk.journal, "") << "an empty journal after the save";
        EXPECT_GT(cuts, 20);
    }
}

TEST(SaveJournal, OnlyACompleteJournalCounts)
{
    const std::string text = "[a]\r\nk=1\r\n";
    const std::string record = journal_record(text);
    EXPECT_EQ(journal_contents(record), text);
    EXPECT_EQ(journal_contents(journal_record("")), "") << "an empty text is a text";
    struct Case {
        const char* label;
        std::string record;
    };
    std::string flipped = record;
    flipped[flipped.size() - 3] ^= 0x01;
    const Case refused[] = {
        {"empty", ""},
        {"cut short", record.substr(0, record.size() - 1)},
        {"a byte too many", record + "\n"},
        {"a bit flipped in the text", flipped},
        {"header only", record.substr(0, record.find('\n', record.find('\n') + 1) + 1)},
        {"another program's file", "[a]\r\nk=1\r\n"},
        {"zeros, as a cut may leave", std::string(record.size(), '\0')},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(journal_contents(c.record), std::nullopt);
        EXPECT_EQ(standing_contents("file", c.record), "file");
    }
}

}  // namespace

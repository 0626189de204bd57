// SPDX-License-Identifier: GPL-3.0-or-later
// The program dies while it saves its settings at close, or another
// operator's program closes in the middle of its save. A child process saves
// the eight settings once, traced, and is killed as it enters its first
// system call, then its second, and so on until it gets through: every point
// of the save is hit. After every kill a reader must find all eight keys old
// or all eight new, every hand-written byte as it was, and the next save must
// work. Held at each of those points instead while a second operator closes,
// it must leave, with the second, one whole set: the one or the other's. The
// same trace counts what one close costs.
// Both ways of saving: rewriting the file in place with its journal in
// root's folder, as the installed program does, and replacing it in a folder
// of the user's own.
// A SIGKILL stops the process, not the machine: what reached the kernel stays,
// so this proves a save is atomic towards a dying writer; test_save_journal
// plays the cuts of the power inside every step of a save in place.
#include <errno.h>
#include <grp.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <string>

#include "text/save_journal.h"
#include "platform/settings_store.h"
#include "settings/settings_file.h"
#include "syscall_trace.h"

namespace {

namespace fs = std::filesystem;

// Of different lengths, so that a file cut short or spliced shows.
const StoredSettings kOld{"COM1", "9600", "None", "1", "8", false, false, 0};
const StoredSettings kNew{
    "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", "115200", "Space", "2", "7", true, true, 999};
// The second operator's.
const StoredSettings kSecond{"/dev/ttyS4", "4800", "Odd", "1", "5", false, true, 12};

std::string file_with(const StoredSettings& s)
{
    const auto flag = [](bool set) { return set ? "1" : "0"; };
    return "; station 3, weighbridge\r\n[Station]\r\nName=North gate\r\n[Com port]\r\nNumber=" + s.port_name +
        "\r\nSpeed, bps=" + s.speed + "\r\nParity=" + s.parity + "\r\nStop bits=" + s.stop_bits +
        "\r\nData bits=" + s.data_bits + "\r\nRTS control=" + flag(s.control_rts) +
        "\r\nAuto=" + flag(s.auto_open) +
        "\r\nOperator note=do not touch\r\n[Misc]\r\nDelay=" + std::to_string(s.delay) +
        "\r\nLanguage=bg\r\n[Publish]\r\nBroker=127.0.0.1\r\n";
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_file(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The operators who save: ordinary users, played when the test runs as
// root, the test's own user otherwise.
constexpr uid_t kOperator = 4000, kSecondOperator = 4001;
constexpr gid_t kOperators = 4100;

bool is_root()
{
    return geteuid() == 0;
}

bool become(uid_t uid)
{
    if (!is_root())
        return true;
    const gid_t groups[] = {kOperators};
    return setgroups(1, groups) == 0 && setgid(kOperators) == 0 && setuid(uid) == 0;
}

bool become_operator()
{
    return become(kOperator);
}

// Runs check as the operator, in a child: its exit code (0..125), or -1.
int as_operator(const std::function<int()>& check)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0)
        _exit(become_operator() ? check() : 126);
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) < 126
        ? WEXITSTATUS(status)
        : -1;
}

enum class Seen { old_keys = 0, new_keys = 1, second_keys = 2, other = 3 };

void PrintTo(Seen seen, std::ostream* out)
{
    const char* names[] = {"the old keys", "the new keys", "the second operator's keys", "another text"};
    *out << names[static_cast<int>(seen)];
}

// What a reader, the operator, finds.
Seen seen_in(const std::string& ini)
{
    return static_cast<Seen>(as_operator([&] {
        std::string text;
        if (load_settings_file(ini, text) != LoadResult::ok)
            return 3;
        return text == file_with(kOld) ? 0 : text == file_with(kNew) ? 1 : text == file_with(kSecond) ? 2 : 3;
    }));
}

int calls_of(const Tracee& run, std::initializer_list<long> numbers)
{
    int total = 0;
    for (const long number : numbers)
        total += run.count(number);
    return total;
}

int renames(const Tracee& run)
{
#ifdef SYS_rename
    return calls_of(run, {SYS_rename, SYS_renameat, SYS_renameat2});
#else
    return calls_of(run, {SYS_renameat, SYS_renameat2});
#endif
}

struct Layout {
    const char* name;  // of the test case
    const char* what;
    bool roots_folder;  // root's 0755 folder, file and journal root:operators 0660
    const char* journal;  // nullptr: none; "": empty; "old": complete, with the old text
    // What one close costs, by the trace.
    int locks, syncs, renames;
};

const Layout kLayouts[] = {
    {"InPlace", "in place, in root's folder", true, "", 1, 3, 0},
    {"InPlaceAfterACut", "in place, finishing a save cut off before", true, "old", 1, 4, 0},
    {"Replacing", "replacing, in the user's own folder", false, nullptr, 1, 2, 1},
    {"ReplacingAfterACut", "replacing, in the user's own folder, after a save in place cut off", false, "old", 1,
     3, 1},
};

void PrintTo(const Layout& layout, std::ostream* out)
{
    *out << layout.what;
}

// A fresh folder laid out as the layout says, holding the old keys as a
// reader sees them. Removed with what is in it.
class Scratch {
public:
    explicit Scratch(const Layout& layout)
    {
        std::string pattern = (fs::temp_directory_path() / "scale-display-powercut-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("no scratch folder");
        folder = pattern;
        ini = (folder / "scale-display.ini").string();
        journal = ini + ".journal";
        if (layout.journal == nullptr) {
            write_file(ini, file_with(kOld));
        } else if (std::string(layout.journal).empty()) {
            write_file(ini, file_with(kOld));
            write_file(journal, "");
        } else {
            // The file torn where a save was cut off; its journal complete.
            write_file(ini, file_with(kOld).substr(0, 60));
            write_file(journal, journal_record(file_with(kOld)));
        }
        if (!is_root())
            return;
        if (layout.roots_folder) {
            chmod(folder.c_str(), 0755);
            for (const std::string& file : {ini, journal})
                if (fs::exists(file) &&
                    (chown(file.c_str(), 0, kOperators) != 0 || chmod(file.c_str(), 0660) != 0))
                    throw std::runtime_error("cannot lay out " + file);
        } else {
            for (const fs::path& entry : {folder, fs::path(ini), fs::path(journal)})
                if (fs::exists(entry) && chown(entry.c_str(), kOperator, kOperators) != 0)
                    throw std::runtime_error("cannot give " + entry.string() + " to the operator");
        }
    }
    ~Scratch()
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    // Names in the folder besides the file and its journal.
    int others() const
    {
        int count = 0;
        for (const auto& entry : fs::directory_iterator(folder))
            count += entry.path() != ini && entry.path() != journal;
        return count;
    }
    void age_others() const
    {
        const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path() != ini && entry.path() != journal)
                fs::last_write_time(entry.path(), long_ago);
    }

    fs::path folder;
    std::string ini, journal;
};

// A close that saves settings into ini: true when the save went through.
std::function<bool()> close_saving(const StoredSettings& settings, const std::string& ini)
{
    return [&settings, ini] {
        try {
            write_settings(settings, ini);
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    };
}

bool close_untraced(const StoredSettings& settings, const std::string& ini)
{
    Tracee close(become_operator, close_saving(settings, ini));
    return close.release();
}

class OneClose : public testing::TestWithParam<Layout> {};

TEST_P(OneClose, KilledAtAnyStepLeavesAllEightKeysOldOrAllEightNew)
{
    const Layout& layout = GetParam();
    SCOPED_TRACE(layout.what);
    if (layout.roots_folder && !is_root())
        GTEST_SKIP() << "root's folder and an operator need root";

    // One close, not killed: what it costs, and that it saves.
    {
        Scratch scratch(layout);
        ASSERT_EQ(seen_in(scratch.ini), Seen::old_keys);
        Tracee close(become_operator, close_saving(kNew, scratch.ini));
        ASSERT_TRUE(close.started()) << "cannot trace a child here";
        ASSERT_TRUE(close.finish());
        EXPECT_EQ(seen_in(scratch.ini), Seen::new_keys);
        EXPECT_EQ(read_file(scratch.ini), file_with(kNew));
        EXPECT_EQ(scratch.others(), 0) << "nothing left beside the file";
        if (layout.journal != nullptr) {
            EXPECT_EQ(read_file(scratch.journal), "") << "no journal left that stands for the file";
        }
        EXPECT_EQ(close.count(SYS_flock), layout.locks);
        EXPECT_EQ(close.count(SYS_fsync), layout.syncs);
        EXPECT_EQ(renames(close), layout.renames);
        std::printf("[ figures  ] one close: %d system calls, %d lock, %d syncs, %d renames\n", close.calls(),
                    close.count(SYS_flock), close.count(SYS_fsync), renames(close));
    }

    // Killed entering each of its system calls in turn, until one gets through.
    int kills = 0, old_after = 0, new_after = 0;
    for (int kill_at = 1;; ++kill_at) {
        SCOPED_TRACE("killed entering system call " + std::to_string(kill_at));
        ASSERT_LT(kill_at, 100000) << "the close never gets through";
        Scratch scratch(layout);
        Tracee close(become_operator, close_saving(kNew, scratch.ini));
        ASSERT_TRUE(close.started());
        int calls = 0;
        if (!close.run_until_entry([&](long) { return ++calls == kill_at; })) {
            ASSERT_TRUE(close.succeeded());
            EXPECT_EQ(seen_in(scratch.ini), Seen::new_keys);
            break;
        }
        close.kill();
        ++kills;
        const Seen seen = seen_in(scratch.ini);
        ASSERT_TRUE(seen == Seen::old_keys || seen == Seen::new_keys)
            << "a reader finds neither the old keys nor the new ones; the file:\n"
            << read_file(scratch.ini) << "\nits journal:\n"
            << read_file(scratch.journal);
        (seen == Seen::old_keys ? old_after : new_after) += 1;
        EXPECT_LE(scratch.others(), 1) << "at most the one temporary file being written";

        // The next close saves, and once the killed one's leftovers are old
        // it clears them away.
        scratch.age_others();
        ASSERT_TRUE(close_untraced(kNew, scratch.ini));
        EXPECT_EQ(seen_in(scratch.ini), Seen::new_keys);
        EXPECT_EQ(read_file(scratch.ini), file_with(kNew));
        EXPECT_EQ(scratch.others(), 0);
    }
    std::printf("[ figures  ] %d kills: the old keys after %d, the new after %d\n", kills, old_after, new_after);
    EXPECT_GT(old_after, 0);
    EXPECT_GT(new_after, 0);
}

TEST_P(OneClose, AnotherCloseAtAnyStepLeavesOneWholeSet)
{
    const Layout& layout = GetParam();
    SCOPED_TRACE(layout.what);
    if (layout.roots_folder && !is_root())
        GTEST_SKIP() << "root's folder and two operators need root";
    // Two users share root's folder; a folder of one's own is one user's.
    const auto become_second = [&] { return become(layout.roots_folder ? kSecondOperator : kOperator); };

    int holds = 0, waits = 0, first_last = 0, second_last = 0;
    for (int hold_at = 1;; ++hold_at) {
        SCOPED_TRACE("the first held entering system call " + std::to_string(hold_at));
        ASSERT_LT(hold_at, 100000) << "the close never gets through";
        Scratch scratch(layout);
        Tracee first(become_operator, close_saving(kNew, scratch.ini));
        ASSERT_TRUE(first.started());
        int calls = 0;
        if (!first.run_until_entry([&](long) { return ++calls == hold_at; })) {
            ASSERT_TRUE(first.succeeded());
            break;
        }
        ++holds;
        // The second closes, or comes to wait for the lock the first holds;
        // then both go on.
        Tracee second(become_second, close_saving(kSecond, scratch.ini));
        ASSERT_TRUE(second.started());
        waits += second.run_until_return(
            [](long number, long result) { return number == SYS_flock && result == -EWOULDBLOCK; });
        EXPECT_TRUE(first.release()) << "the first close saved";
        EXPECT_TRUE(second.release()) << "the second close saved";
        const Seen seen = seen_in(scratch.ini);
        ASSERT_TRUE(seen == Seen::new_keys || seen == Seen::second_keys)
            << "not one whole set of either; the file:\n"
            << read_file(scratch.ini) << "\nits journal:\n"
            << read_file(scratch.journal);
        (seen == Seen::new_keys ? first_last : second_last) += 1;
    }
    std::printf("[ figures  ] the first held at %d points: the second waited for its lock at %d; the last "
                "save was the first's %d times, the second's %d\n",
                holds, waits, first_last, second_last);
    EXPECT_GT(first_last, 0);
    EXPECT_GT(second_last, 0);
    if (layout.locks > 0 && layout.renames == 0) {
        EXPECT_GT(waits, 0) << "in place, a close waits for the one under way";
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, OneClose, testing::ValuesIn(kLayouts),
                         [](const testing::TestParamInfo<Layout>& param) { return param.param.name; });

}  // namespace

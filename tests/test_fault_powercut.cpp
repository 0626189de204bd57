// SPDX-License-Identifier: GPL-3.0-or-later
// The program dies while it saves its settings at close. A child process
// saves the eight settings once, traced, and is killed as it enters its
// first system call, then its second, and so on until it gets through:
// every point of the save is hit. After every kill a reader must find all
// eight keys old or all eight new, every hand-written byte as it was, and
// the next save must work. The same trace counts what one close costs.
// Both ways of saving: rewriting the file in place with its journal in
// root's folder, as the installed program does, and replacing it in a folder
// of the user's own.
// A SIGKILL stops the process, not the machine: what reached the kernel stays,
// so this proves a save is atomic towards a dying writer; test_save_journal
// plays the cuts of the power inside every step of a save in place.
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

#include "platform/save_journal.h"
#include "platform/settings_store.h"
#include "settings/settings_file.h"
#include "syscall_trace.h"

namespace {

namespace fs = std::filesystem;

// Of different lengths, so that a file cut short or spliced shows.
const StoredSettings kOld{"COM1", "9600", "None", "1", "8", false, false, 0};
const StoredSettings kNew{
    "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", "115200", "Space", "2", "7", true, true, 999};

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

// The operator who saves: an ordinary user, played when the test runs as
// root, the test's own user otherwise.
constexpr uid_t kOperator = 4000;
constexpr gid_t kOperators = 4100;

bool is_root()
{
    return geteuid() == 0;
}

bool become_operator()
{
    if (!is_root())
        return true;
    const gid_t groups[] = {kOperators};
    return setgroups(1, groups) == 0 && setgid(kOperators) == 0 && setuid(kOperator) == 0;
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

enum class Seen { old_keys = 0, new_keys = 1, other = 2 };

void PrintTo(Seen seen, std::ostream* out)
{
    *out << (seen == Seen::old_keys ? "the old keys" : seen == Seen::new_keys ? "the new keys" : "another text");
}

// What a reader, the operator, finds.
Seen seen_in(const std::string& ini)
{
    return static_cast<Seen>(as_operator([&] {
        std::string text;
        if (load_settings_file(ini, text) != LoadResult::ok)
            return 2;
        return text == file_with(kOld) ? 0 : text == file_with(kNew) ? 1 : 2;
    }));
}

int calls_of(const TracedRun& run, std::initializer_list<long> numbers)
{
    int total = 0;
    for (const long number : numbers)
        total += run.count(number);
    return total;
}

int renames(const TracedRun& run)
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

// The close's save of the new keys, killed entering system call kill_at (0: never).
TracedRun close_with_new_keys(const std::string& ini, int kill_at)
{
    return run_traced(
        become_operator,
        [&] {
            try {
                write_settings(kNew, ini);
                return true;
            } catch (const std::runtime_error&) {
                return false;
            }
        },
        kill_at);
}

class KilledClose : public testing::TestWithParam<Layout> {};

TEST_P(KilledClose, LeavesAllEightKeysOldOrAllEightNew)
{
    const Layout& layout = GetParam();
    SCOPED_TRACE(layout.what);
    if (layout.roots_folder && !is_root())
        GTEST_SKIP() << "root's folder and an operator need root";

    // One close, untraced by kills: what it costs, and that it saves.
    {
        Scratch scratch(layout);
        ASSERT_EQ(seen_in(scratch.ini), Seen::old_keys);
        const TracedRun run = close_with_new_keys(scratch.ini, 0);
        ASSERT_TRUE(run.started) << "cannot trace a child here";
        ASSERT_TRUE(run.succeeded);
        EXPECT_EQ(seen_in(scratch.ini), Seen::new_keys);
        EXPECT_EQ(read_file(scratch.ini), file_with(kNew));
        EXPECT_EQ(scratch.others(), 0) << "nothing left beside the file";
        if (layout.journal != nullptr) {
            EXPECT_EQ(read_file(scratch.journal), "") << "no journal left that stands for the file";
        }
        EXPECT_EQ(run.count(SYS_flock), layout.locks);
        EXPECT_EQ(run.count(SYS_fsync), layout.syncs);
        EXPECT_EQ(renames(run), layout.renames);
        std::printf("[ figures  ] one close: %d system calls, %d lock, %d syncs, %d renames\n", run.calls,
                    run.count(SYS_flock), run.count(SYS_fsync), renames(run));
    }

    // Killed entering each of its system calls in turn, until one gets through.
    int kills = 0, old_after = 0, new_after = 0;
    for (int kill_at = 1;; ++kill_at) {
        SCOPED_TRACE("killed entering system call " + std::to_string(kill_at));
        ASSERT_LT(kill_at, 100000) << "the close never gets through";
        Scratch scratch(layout);
        const TracedRun run = close_with_new_keys(scratch.ini, kill_at);
        ASSERT_TRUE(run.started);
        if (!run.killed) {
            ASSERT_TRUE(run.succeeded);
            EXPECT_EQ(seen_in(scratch.ini), Seen::new_keys);
            break;
        }
        ++kills;
        const Seen seen = seen_in(scratch.ini);
        ASSERT_NE(seen, Seen::other) << "a reader finds neither the old keys nor the new ones; the file:\n"
                                     << read_file(scratch.ini) << "\nits journal:\n"
                                     << read_file(scratch.journal);
        (seen == Seen::old_keys ? old_after : new_after) += 1;
        EXPECT_LE(scratch.others(), 1) << "at most the one temporary file being written";

        // The next close saves, and once the killed one's leftovers are old
        // it clears them away.
        scratch.age_others();
        ASSERT_TRUE(close_with_new_keys(scratch.ini, 0).succeeded);
        EXPECT_EQ(seen_in(scratch.ini), Seen::new_keys);
        EXPECT_EQ(read_file(scratch.ini), file_with(kNew));
        EXPECT_EQ(scratch.others(), 0);
    }
    std::printf("[ figures  ] %d kills: the old keys after %d, the new after %d\n", kills, old_after, new_after);
    EXPECT_GT(old_after, 0);
    EXPECT_GT(new_after, 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, KilledClose, testing::ValuesIn(kLayouts),
                         [](const testing::TestParamInfo<Layout>& param) { return param.param.name; });

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// The program dies while it writes its settings. A child process writes the
// eight keys over and over, alternating between two versions, and is killed
// at random moments. After every kill the file must be one that a completed
// key write left behind: the keys up to some point from the version being
// written, the rest from the one before, every hand-written byte as it was.
// Both ways of saving: replacing the file in a folder of the user's own, and
// rewriting it in place with its journal, as the installed program does.
// A SIGKILL stops the process, not the machine: what reached the kernel stays,
// so this proves a save is atomic towards a dying writer; test_save_journal
// plays the cuts of the power inside every step of a save in place.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>

#include "platform/ini_file.h"
#include "platform/settings_store.h"

namespace {

constexpr int kKills = 50;
// Each key write syncs the file and its folder, some milliseconds on a disk;
// a life this long lets the kills fall anywhere in the first rounds.
constexpr int kLongestLifeUs = 250000;

struct Key {
    const char* section;
    const char* name;
};
// In the order the window's close writes them.
constexpr std::array<Key, 8> kKeys{{{"Com port", "Number"},
                                    {"Com port", "Speed, bps"},
                                    {"Com port", "Parity"},
                                    {"Com port", "Stop bits"},
                                    {"Com port", "Data bits"},
                                    {"Com port", "RTS control"},
                                    {"Com port", "Auto"},
                                    {"Misc", "Delay"}}};

using Values = std::array<std::string, 8>;
// Of different lengths, so that a file cut short or spliced shows.
const Values kOld{"COM1", "9600", "None", "1", "8", "0", "0", "0"};
const Values kNew{"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", "115200", "Space", "2", "7", "1", "1", "999"};

std::string file_with(const Values& v)
{
    return "; station 3, weighbridge\r\n[Station]\r\nName=North gate\r\n[Com port]\r\nNumber=" + v[0] +
        "\r\nSpeed, bps=" + v[1] + "\r\nParity=" + v[2] + "\r\nStop bits=" + v[3] + "\r\nData bits=" + v[4] +
        "\r\nRTS control=" + v[5] + "\r\nAuto=" + v[6] +
        "\r\nOperator note=do not touch\r\n[Misc]\r\nDelay=" + v[7] + "\r\nLanguage=bg\r\n";
}

// The first `written` keys from `to`, the rest from `from`.
Values partly(const Values& from, const Values& to, std::size_t written)
{
    Values v = from;
    for (std::size_t i = 0; i < written; ++i)
        v[i] = to[i];
    return v;
}

// Which state a file is in: the direction of the write under way and how
// many of its keys were done; nothing when it is no such state.
std::optional<std::pair<bool, std::size_t>> state_of(const std::string& text)
{
    for (const bool towards_new : {true, false})
        for (std::size_t written = 0; written <= kKeys.size(); ++written)
            if (text == file_with(towards_new ? partly(kOld, kNew, written) : partly(kNew, kOld, written)))
                return std::make_pair(towards_new, written);
    return std::nullopt;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

struct Folder {
    Folder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "scale-display-powercut-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~Folder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    long others_than(const std::string& file) const
    {
        long count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            count += entry.path() != file;
        return count;
    }
    std::filesystem::path path;
};

// The child: writes the new version, then the old one, then the new one...
// as many rounds as asked (0: until killed). Exits 2 when a write fails.
[[noreturn]] void write_rounds(const std::string& ini, int rounds)
{
    for (int round = 0; rounds == 0 || round < rounds; ++round) {
        const Values& values = round % 2 == 0 ? kNew : kOld;
        for (std::size_t i = 0; i < kKeys.size(); ++i)
            if (!write_profile_string(kKeys[i].section, kKeys[i].name, values[i], ini))
                _exit(2);
    }
    _exit(0);
}

pid_t start_writer(const std::string& ini, int rounds)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0)
        write_rounds(ini, rounds);
    return child;
}

// What a reader of the file sees.
std::string reader_text(const std::string& ini)
{
    std::string text;
    return load_settings_file(ini, text) == LoadResult::ok ? text : "<unreadable>";
}

class PowerCut : public testing::TestWithParam<bool> {};

TEST_P(PowerCut, AKilledWriterLeavesTheOldOrTheNewKeysNeverAHalfFile)
{
    const bool in_place = GetParam();
    Folder folder;
    const std::string ini = (folder.path / "scale-display.ini").string();
    if (in_place)
        write_file(ini + ".journal", "");
    std::mt19937 random(20240612u);
    std::uniform_int_distribution<int> life_us(0, kLongestLifeUs);
    std::map<std::pair<bool, std::size_t>, int> seen;

    for (int kill_no = 0; kill_no < kKills; ++kill_no) {
        SCOPED_TRACE(kill_no);
        write_file(ini, file_with(kOld));
        if (in_place)
            write_file(ini + ".journal", "");  // a journal the last kill left would stand for the file
        const long temps_before = folder.others_than(ini);
        const pid_t writer = start_writer(ini, 0);
        ASSERT_GT(writer, 0);
        usleep(static_cast<useconds_t>(life_us(random)));
        kill(writer, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself, status " << status;

        const std::string text = reader_text(ini);
        const auto state = state_of(text);
        ASSERT_TRUE(state.has_value()) << "not a state any completed write leaves (" << text.size() << " bytes):\n"
                                       << text;
        ++seen[*state];
        EXPECT_LE(folder.others_than(ini), temps_before + 1) << "at most the one temporary file being written";
    }

    const long leftovers = folder.others_than(ini);
    std::printf("[ figures  ] %d kills; temporary files left by them: %ld\n", kKills, leftovers);
    std::printf("[ figures  ] states found (direction, keys of the round written):");
    for (const auto& [state, count] : seen)
        std::printf(" %s%zu:%d", state.first ? "new" : "old", state.second, count);
    std::printf("\n");
    EXPECT_GE(seen.size(), 3u) << "the kills landed at different points of the writing";

    // A writer that is not killed leaves no temporary file, however often it writes.
    const auto start = std::chrono::steady_clock::now();
    const pid_t writer = start_writer(ini, 20);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    const auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("[ figures  ] 160 key writes in %.0f ms, %.2f ms each\n", took, took / 160);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(ini), file_with(kOld)) << "20 rounds end on the old version";
    if (in_place) {
        EXPECT_EQ(read_file(ini + ".journal"), "") << "and the journal is empty";
    }
    EXPECT_EQ(folder.others_than(ini), leftovers) << "fresh leftovers may still be in use: they stay";

    // Once the killed writers' files are old, the next write clears them away.
    const auto long_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& entry : std::filesystem::directory_iterator(folder.path))
        if (entry.path() != ini)
            std::filesystem::last_write_time(entry.path(), long_ago);
    ASSERT_TRUE(write_profile_string("Misc", "Delay", kOld[7], ini));
    EXPECT_EQ(folder.others_than(ini), in_place ? 1 : 0) << "the journal stays";
    EXPECT_EQ(read_file(ini), file_with(kOld));
}

INSTANTIATE_TEST_SUITE_P(SaveBy, PowerCut, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& param) {
                             return param.param ? "RewritingInPlace" : "ReplacingTheFile";
                         });

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <fstream>
#include <iterator>
#include <utility>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/ini_file.h"
#include "text/save_journal.h"
#include "settings/settings_file.h"
#include "platform/settings_store.h"
#include "platform/text_encoding.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// The extension starts at the last dot after the last separator, and slash, backslash and colon
// each count as a separator. A dot in a folder name therefore never gets cut: "/opt/v1.2/scale"
// becomes "/opt/v1.2/scale.ini", not "/opt/v1.ini".
TEST(SettingsPath, ReplacesTheExtensionOfTheFileName)
{
    struct Case {
        std::string_view program;
        std::string_view settings;
    };
    // The odd rows pin the edges. "C:.d\\scale" has its dot in a folder behind a drive letter,
    // "a.b:scale" has it before a colon, "scale." loses a bare dot, and "/opt/.scale" gives
    // "/opt/.ini" because a leading dot counts as the start of an extension, unlike in
    // std::filesystem. An empty name still yields ".ini".
    const Case cases[] = {
        {"D:\\Tools\\scale.exe", "D:\\Tools\\scale.ini"},
        {"/opt/scale/scale-display", "/opt/scale/scale-display.ini"},
        {"/opt/scale/scale.display.bin", "/opt/scale/scale.display.ini"},
        {"/opt/v1.2/scale", "/opt/v1.2/scale.ini"},
        {"C:\\v1.2\\scale", "C:\\v1.2\\scale.ini"},
        {"C:scale.exe", "C:scale.ini"},
        {"C:.d\\scale", "C:.d\\scale.ini"},
        {"a.b:scale", "a.b:scale.ini"},
        {"scale.exe", "scale.ini"},
        {"scale", "scale.ini"},
        {"scale.", "scale.ini"},
        {"/opt/.scale", "/opt/.ini"},
        {"", ".ini"},
    };
    for (const Case& c : cases) {
        // Adds the program path to a failure message, since the loop reports the same source line
        // for each row.
        SCOPED_TRACE(c.program);
        EXPECT_EQ(settings_path_for(c.program), c.settings);
    }
}

// Gives each test a new temporary folder, so folder_entries() can prove that a save left nothing
// behind. path_ names scale.ini in that folder, but the file does not exist until a test calls
// put() or write(); tests of missing files rely on that.
class IniFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The six X characters are overwritten in place by the call below, so the pattern has to
        // be a writable string of its own and is only a usable path afterwards.
        std::string pattern = (fs::temp_directory_path() / "ini_test.XXXXXX").string();
#ifdef _WIN32
        // _mktemp only finds an unused name, so the folder is made in a second step;
        // create_directory returns false if something took the name in between, and the test stops
        // there. mkdtemp does both at once.
        ASSERT_NE(_mktemp(pattern.data()), nullptr);
        ASSERT_TRUE(fs::create_directory(pattern));
#else
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
#endif
        dir_ = pattern;
        path_ = (dir_ / "scale.ini").string();
    }

    void TearDown() override
    {
        std::error_code ignored;
        // Some tests take write permission away from the folder, and its entries could not be
        // deleted then. The owner's bits are added back first, and the error codes keep a failed
        // cleanup from throwing.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(dir_, ignored);
    }

    void put(const std::string& bytes) const
    {
        put_at(path_, bytes);
    }

    // A failed ASSERT here leaves only this function; the calling test goes on with the failure
    // recorded.
    static void put_at(const std::string& path, const std::string& bytes)
    {
        // Binary mode matters on Windows, where text mode would turn each LF into CR LF and spoil
        // the byte comparisons. Truncating makes a second put() replace the earlier bytes instead
        // of adding to them.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
        ASSERT_TRUE(out.good());
    }

    std::string contents() const
    {
        return read_all(path_);
    }

    static std::string read_all(const std::string& path)
    {
        // Binary again, so that CR bytes reach the comparisons unchanged. A file that cannot be
        // opened reads as an empty string.
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // The order of a directory listing is unspecified. Tests compare the full list only where a
    // single entry is expected and otherwise look at its size.
    std::vector<std::string> folder_entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_))
            names.push_back(entry.path().filename().string());
        return names;
    }

    mode_t mode_of(const std::string& path) const
    {
        struct stat info {};
        EXPECT_EQ(stat(path.c_str(), &info), 0);
        // Keeps the nine permission bits plus set-uid, set-gid and sticky, and drops the file
        // type. stat follows symbolic links, so for a link this is the mode of its target.
        return info.st_mode & 07777;
    }

    // The default fallback "<default>" is a text that no test file holds as a value, so a missing
    // key can be told from one that is present but empty, which reads as "".
    std::string read(std::string_view section, std::string_view key, std::string_view fallback = "<default>") const
    {
        return read_profile_string(section, key, fallback, path_);
    }

    bool write(std::string_view section, std::string_view key, std::string_view value) const
    {
        return write_profile_string(section, key, value, path_);
    }

    fs::path dir_;
    std::string path_;
};

// Pins the reading rules one row at a time; each row replaces the whole file through put(), so no
// row sees the bytes of another.
TEST_F(IniFileTest, ReadsKeysFromTableOfFiles)
{
    struct Case {
        std::string_view label;
        std::string file;
        std::string_view section;
        std::string_view key;
        std::string_view expected;
    };
    const std::string plain = "[Com port]\r\nNumber=COM3\r\nSpeed, bps=19200\r\n[Misc]\r\nDelay=5\r\n";
    // Names match without regard to letter case, blanks around names and values go, and one pair
    // of matching quotes is taken off. The first match wins at both levels: with [a] j=0, [b], [A]
    // k=2 the key k of section a is missing, because only the first [a] is searched. A lone CR
    // ends a line, so "k=CO\rM1" reads as "CO".
    const Case cases[] = {
        {"exact names", plain, "Com port", "Number", "COM3"},
        {"key with comma", plain, "Com port", "Speed, bps", "19200"},
        {"second section", plain, "Misc", "Delay", "5"},
        {"names in other case", plain, "COM PORT", "number", "COM3"},
        {"key of another section", plain, "Misc", "Number", "<default>"},
        {"missing section", plain, "Other", "Number", "<default>"},
        {"missing key", plain, "Com port", "Parity", "<default>"},
        {"LF-only lines", "[Com port]\nNumber=COM4\nParity=Odd\n", "Com port", "Parity", "Odd"},
        {"mixed line ends", "[Com port]\nNumber=COM4\r\nParity=Odd", "Com port", "Parity", "Odd"},
        {"no final break", "[Misc]\r\nDelay=7", "Misc", "Delay", "7"},
        {"blanks everywhere", " \t[ Com port ] \r\n \tNumber \t= \t COM5 \t\r\n", "Com port", "Number", "COM5"},
        {"value keeps inner blanks", "[a]\r\nk=  two  words \r\n", "a", "k", "two  words"},
        {"double quotes", "[a]\r\nk= \" quoted \" \r\n", "a", "k", " quoted "},
        {"single quotes", "[a]\r\nk='x'\r\n", "a", "k", "x"},
        {"one pair only", "[a]\r\nk=\"\"x\"\"\r\n", "a", "k", "\"x\""},
        {"unmatched quotes", "[a]\r\nk=\"x'\r\n", "a", "k", "\"x'"},
        {"lone quote", "[a]\r\nk=\"\r\n", "a", "k", "\""},
        {"empty quotes", "[a]\r\nk=\"\"\r\n", "a", "k", ""},
        {"present but empty", "[Com port]\r\nNumber=\r\n", "Com port", "Number", ""},
        {"present, blanks only", "[Com port]\r\nNumber=   \r\n", "Com port", "Number", ""},
        {"split at first =", "[a]\r\nk=b=c\r\n", "a", "k", "b=c"},
        {"letter case of values kept", "[Com port]\r\nParity=none\r\n", "Com port", "Parity", "none"},
        {"first of two keys", "[a]\r\nk=1\r\nK=2\r\n", "a", "k", "1"},
        {"first of two sections", "[a]\r\nj=0\r\n[b]\r\n[A]\r\nk=2\r\n", "a", "k", "<default>"},
        {"comment is no key", "[a]\r\n;k=1\r\n k=2\r\n", "a", "k", "2"},
        {"line without =", "[a]\r\nk\r\nk=3\r\n", "a", "k", "3"},
        {"key before any section", "k=1\r\n[a]\r\n", "a", "k", "<default>"},
        {"bracket text is no section", "[a]\r\n[b] x\r\nk=4\r\n", "a", "k", "4"},
        {"byte-order mark", "\xEF\xBB\xBF[a]\r\nk=5\r\n", "a", "k", "5"},
        {"bytes as they are", "[a]\r\nk=\xC3\xA9t\xC3\xA9\r\n", "a", "k", "\xC3\xA9t\xC3\xA9"},
        {"empty file", "", "a", "k", "<default>"},
        {"a lone CR ends a line", "[a]\rk=CO\rM1\r\n", "a", "k", "CO"},
        {"CR before CR LF", "[a]\r\nk=COM1\r\r\n", "a", "k", "COM1"},
        {"CR-only lines", "[a]\rj=1\rk=2\r", "a", "k", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        put(c.file);
        EXPECT_EQ(read(c.section, c.key), c.expected);
    }
}

TEST_F(IniFileTest, WhateverIsReadCanBeWrittenBack)
{
    // Hand-edited files with line breaks of every kind; a value read from
    // any of them that the writer refused would fail every close.
    const std::string files[] = {
        "[Com port]\r\nNumber=CO\rM1\r\nParity=None\r\r\n",
        "[Com port]\rNumber=COM2\rParity=Odd\r",
        "[Com port]\nNumber=\r\r\nParity=\"\r\"\n",
        "[Com port]\n\rNumber= \rCOM3\n\rParity=Even\n\r",
    };
    // The third file shows the hard case: Number reads as "" and Parity as a single quote
    // character, because the CR after it ends the line. Both have to be accepted by the writer and
    // read back the same.
    for (const std::string& file : files) {
        SCOPED_TRACE(testing::PrintToString(file));
        put(file);
        for (const char* key : {"Number", "Parity"}) {
            // Read and written in turn, so Parity is read from a file in which Number has already
            // been rewritten; that rewrite must not disturb its neighbour.
            const std::string value = read("Com port", key);
            EXPECT_TRUE(write("Com port", key, value)) << key << "=" << testing::PrintToString(value);
            EXPECT_EQ(read("Com port", key), value) << key;
        }
    }
}

TEST_F(IniFileTest, KeysEndedByALoneCRAreRewrittenInPlace)
{
    put("[a]\rk=1\rj=2\r");
    ASSERT_TRUE(write("a", "k", "3"));
    // Only the line of the changed key gets CR LF; the CR endings around it stay. If a lone CR
    // were not taken as a line end here, the rewrite of k would swallow j.
    EXPECT_EQ(contents(), "[a]\rk=3\r\nj=2\r");
    ASSERT_TRUE(write("a", "i", "4"));
    // The new key goes behind j=2, whose own CR already ends the line, so no further break is put
    // between them.
    EXPECT_EQ(contents(), "[a]\rk=3\r\nj=2\ri=4\r\n");
}

TEST_F(IniFileTest, CutsLongValuesTo2047Characters)
{
    // Characters, not bytes: a Cyrillic letter is two bytes in UTF-8, a
    // sign like the euro three, an emoji four; the cut never splits one.
    const auto times = [](std::string_view piece, std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i)
            text += piece;
        return text;
    };
    // Joined by appending: GCC 12 under MinGW at -O3 takes "x" + std::string
    // for an overlapping copy (-Wrestrict), a false alarm that stops the build.
    const auto join = [](std::initializer_list<std::string_view> pieces) {
        std::string text;
        for (std::string_view piece : pieces)
            text += piece;
        return text;
    };
    struct Case {
        const char* label;
        std::string stored;
        std::string read;
    };
    // The row "a letter across byte 2047" has 2046 ASCII letters and one two-byte letter: 2048
    // bytes but 2047 characters, so the letter stays and "tail" goes. In the last row the x takes
    // one place, leaving room for 2046 of the 2047 emoji. For the quoted row the quotes come off
    // before counting, so they do not use up two places.
    const Case cases[] = {
        {"2047 ASCII letters stay", std::string(2047, 'a'), std::string(2047, 'a')},
        {"longer ASCII is cut", join({std::string(2047, 'b'), "cdef"}), std::string(2047, 'b')},
        {"quoted, cut after the quotes go", join({"\"", std::string(2047, 'b'), "cdef\""}),
         std::string(2047, 'b')},
        {"1500 Cyrillic letters stay whole", times("\xd0\x96", 1500), times("\xd0\x96", 1500)},
        {"3000 Cyrillic letters: the first 2047", times("\xd0\xb6", 3000), times("\xd0\xb6", 2047)},
        {"a letter across byte 2047 stays", join({std::string(2046, 'a'), "\xd0\x96", "tail"}),
         join({std::string(2046, 'a'), "\xd0\x96"})},
        {"three-byte signs", times("\xe2\x82\xac", 2100), times("\xe2\x82\xac", 2047)},
        {"four-byte signs", join({"x", times("\xf0\x9f\x98\x80", 2047)}),
         join({"x", times("\xf0\x9f\x98\x80", 2046)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        put("[a]\r\nk=" + c.stored + "\r\n");
        EXPECT_EQ(read("a", "k"), c.read);
        // What the window shows is what the close writes back: unchanged at the next start.
        ASSERT_TRUE(write("a", "k", c.read));
        EXPECT_EQ(read("a", "k"), c.read);
    }
}

TEST_F(IniFileTest, MissingOrUnusableFileGivesTheDefault)
{
    // No put() has run yet, so the file is missing, and the caller's own fallback comes back
    // instead of an error.
    EXPECT_EQ(read("Com port", "Number", "COM1"), "COM1");
    EXPECT_TRUE(folder_entries().empty()) << "reading must not create the file";

    // A folder now occupies the file's name; opening it must count as unreadable and not as an
    // empty or broken file. The next line covers a parent folder that does not exist.
    fs::create_directory(path_);
    EXPECT_EQ(read("Com port", "Number", "COM1"), "COM1");
    EXPECT_EQ(read_profile_string("a", "k", "d", dir_.string() + "/missing/scale.ini"), "d");
}

TEST_F(IniFileTest, SurvivesHostileContents)
{
    // The s suffix builds the string with its full length. As a plain literal it would end at the
    // first NUL, and the test would hold no NUL bytes at all.
    std::string nul_file = "[a]\r\nk=x\0y\r\n\0\0\0\r\nj=2\r\n"s;
    put(nul_file);
    EXPECT_EQ(read("a", "k"), "x\0y"s);
    EXPECT_EQ(read("a", "j"), "2");
    ASSERT_TRUE(write("a", "j", "3"));
    // Changing j leaves the NUL bytes before it untouched, so neither the search for the key nor
    // the write back may treat the text as a C string.
    EXPECT_EQ(contents(), "[a]\r\nk=x\0y\r\n\0\0\0\r\nj=3\r\n"s);

    // Used twice: as a line without "=" that has to be skipped, and as a value. Reading the value
    // gives 2047 characters, yet saving another key writes all 100000 back, so the cut applies to
    // what is returned and not to what is stored.
    const std::string long_line(100000, 'z');
    put("[a]\r\n" + long_line + "\r\nlong=" + long_line + "\r\nk=1\r\n");
    EXPECT_EQ(read("a", "k"), "1");
    EXPECT_EQ(read("a", "long"), std::string(2047, 'z'));
    ASSERT_TRUE(write("a", "k", "2"));
    EXPECT_EQ(contents(), "[a]\r\n" + long_line + "\r\nlong=" + long_line + "\r\nk=2\r\n");

    // mt19937 gives the same sequence for a given seed on each platform, so the noise is the same
    // in each run and a failure can be repeated.
    std::mt19937 random(12345);
    std::string noise(200000, '\0');
    for (char& c : noise)
        c = static_cast<char>(random() & 0xFF);
    put(noise);
    EXPECT_EQ(read("a", "k", "d"), "d");
    ASSERT_TRUE(write("a", "k", "v"));
    // Only the first noise.size() bytes are compared: section [a] is added behind them, preceded
    // by a line break if the noise does not end in one.
    EXPECT_EQ(contents().substr(0, noise.size()), noise) << "the old bytes stay as they were";
    EXPECT_EQ(read("a", "k"), "v");

    // Up to 1 MiB a file is read and written whole, however it is made up.
    std::string big;
    big += "[a]\n";
    // Each filler line has 24 bytes, so the text stops just past 1000000 bytes and stays below the
    // limit of 1048576 even with the last key and the longer value written later.
    while (big.size() < 1000000)
        big += "filler=0123456789abcdef\n";
    big += "k=last\n";
    put(big);
    EXPECT_EQ(read("a", "k"), "last");
    // The filler key occurs tens of thousands of times; the first one is returned.
    EXPECT_EQ(read("a", "filler"), "0123456789abcdef");
    ASSERT_TRUE(write("a", "k", "again"));
    // The last five bytes are "last" and its LF. They are replaced by "again" and CR LF, while the
    // LF endings before them stay.
    EXPECT_EQ(contents(), big.substr(0, big.size() - 5) + "again\r\n");
}

// Checks the upper size limit from both sides of the interface: a file that is too large reads as
// if the key were missing, and a write to it is refused, because a rewrite needs the whole text
// first.
TEST_F(IniFileTest, FilesLargerThanASettingsFileAreNeitherLoadedNorRewritten)
{
    struct Case {
        const char* label;
        std::function<void(const std::string& path)> make;
    };
    // The two lines in front take 10 bytes, so 10 + 1048576 - 9 gives 1048577, one byte over the
    // limit. The key k=1 stands at the very start, so finding it would show that the file was
    // loaded after all.
    const std::string one_more = "[a]\r\nk=1\r\n" + std::string((1 << 20) - 9, ';');
    const Case cases[] = {
        {"1 MiB and one byte", [&](const std::string& path) { put_at(path, one_more); }},
        {"10 MB of keys",
         [](const std::string& path) {
             std::string big = "[a]\r\nk=1\r\n";
             while (big.size() < (10u << 20))
                 big += "filler=0123456789abcdef\r\n";
             put_at(path, big);
         }},
        {"2 GB, sparse",
         [](const std::string& path) {
             put_at(path, "[a]\r\nk=1\r\n");
             // Growing the file this way fills it with zeros that a file system with sparse files
             // need not store, so the case costs little disk space and time.
             fs::resize_file(path, std::uintmax_t{2} << 30);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.make(path_);
        const auto size = fs::file_size(path_);
        // In a child that may not take more than 256 MB: loading the file
        // whole would end it.
        const auto in_little_memory = [](const std::function<bool()>& work) {
#ifdef _WIN32
            // Here the work runs in the test process without a memory limit; only its result is
            // checked.
            return work();
#else
            // The limit must not touch the test process itself, hence the child. Only its exit
            // code comes back, so work has to boil its result down to true or false.
            const pid_t child = fork();
            if (child == 0) {
                // 256u << 20 is 268435456 bytes, set as both the soft and the hard limit on
                // address space. Reading 2 GB into memory cannot succeed under it.
                const rlimit little{256u << 20, 256u << 20};
                setrlimit(RLIMIT_AS, &little);
                // _exit ends the child at once, without running exit handlers or flushing output
                // buffers copied from the parent, which would otherwise print test output twice.
                _exit(work() ? 0 : 1);
            }
            int status = 0;
            waitpid(child, &status, 0);
            // A child ended by a signal, for example after an uncaught std::bad_alloc, counts as a
            // failure just like exit code 1.
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
#endif
        };
        EXPECT_TRUE(in_little_memory([&] { return read("a", "k") == "<default>"; })) << "read as missing";
        EXPECT_TRUE(in_little_memory([&] { return !write("a", "k", "2"); })) << "not rewritten";
        EXPECT_EQ(fs::file_size(path_), size);
        EXPECT_EQ(folder_entries(), std::vector<std::string>{"scale.ini"});
    }
}

// The close as it was: each of the eight keys a save of its own, in the
// close's order. The one save must leave exactly these bytes.
void write_key_by_key(const StoredSettings& s, const std::string& path)
{
    // The value is an owning string because the delay is a temporary made by std::to_string; a
    // string_view of it would dangle as soon as the table is built. Flags are stored as "1" and
    // "0".
    const struct {
        std::string_view section, key;
        std::string value;
    } keys[] = {
        {"Com port", "Number", s.port_name},
        {"Com port", "Speed, bps", s.speed},
        {"Com port", "Parity", s.parity},
        {"Com port", "Stop bits", s.stop_bits},
        {"Com port", "Data bits", s.data_bits},
        {"Com port", "RTS control", s.control_rts ? "1" : "0"},
        {"Com port", "Auto", s.auto_open ? "1" : "0"},
        {"Misc", "Delay", std::to_string(s.delay)},
    };
    for (const auto& k : keys)
        ASSERT_TRUE(write_profile_string(k.section, k.key, k.value, path)) << k.key;
}

// Compares write_settings, which saves the eight keys in one go, with write_key_by_key on a second
// file that started from the same bytes. Equal results mean that the single save keeps foreign
// sections, line endings and the place of new keys exactly as separate writes do.
TEST_F(IniFileTest, TheCloseInOneSaveWritesTheBytesOfEightKeyWrites)
{
    struct Case {
        const char* label;
        std::optional<std::string> before;  // nothing: no file
    };
    const Case cases[] = {
        {"no file", std::nullopt},
        {"an empty file", ""},
        {"CR LF, sections of others and publishing around the keys",
         "; station 3\r\n[Station]\r\nName=North gate\r\n[Com port]\r\nNumber=COM3\r\nNote=keep\r\n"
         "[Publish]\r\nBroker=127.0.0.1\r\nTopic=scale/3\r\n[Misc]\r\nDelay=5\r\nLanguage=bg\r\n"},
        {"all keys there, in another order",
         "[Misc]\r\nDelay=5\r\n[Com port]\r\nAuto=1\r\nData bits=7\r\nNumber=COM2\r\nParity=Odd\r\n"
         "Speed, bps=4800\r\nStop bits=2\r\nRTS control=1\r\n"},
        {"LF-only lines", "[Com port]\nNumber=COM4\nParity=Even\n[Publish]\nBroker=host\n"},
        {"no final line break", "[Com port]\r\nNumber=COM5\r\n[Misc]\r\nDelay=3"},
        {"a header without a break, no Misc", "[Com port]"},
        {"byte-order mark, names in other letter case, blanks",
         "\xEF\xBB\xBF[COM PORT]\r\n number = COM6 \r\n[misc]\r\nDELAY=1\r\n"},
    };
    const StoredSettings saved{"/dev/ttyUSB0", "115200", "Space", "2", "7", true, true, 250};
    const std::string key_by_key = (dir_ / "key-by-key.ini").string();
    // Replacing the file, and (in a folder that is root's) in place with the journal.
    for (const bool with_journal : {false, true}) {
        for (const Case& c : cases) {
            if (with_journal && !c.before)
                continue;  // a journal stands beside a file the package made
            SCOPED_TRACE(std::string(c.label) + (with_journal ? ", with a journal" : ""));
            // Both files get the same starting state, journal included, so a difference afterwards
            // can only come from the way of saving. Removing first also clears what the previous
            // row left; fs::remove does not fail on a missing file.
            for (const std::string& file : {path_, key_by_key}) {
                fs::remove(file);
                fs::remove(file + ".journal");
                if (c.before)
                    put_at(file, *c.before);
                if (with_journal)
                    put_at(file + ".journal", "");
            }
            write_settings(saved, path_);
            write_key_by_key(saved, key_by_key);
            EXPECT_EQ(contents(), read_all(key_by_key));
            // Equal bytes could still be equally wrong, so the settings are also read back and
            // compared as a whole.
            EXPECT_EQ(read_settings(path_), saved);

            const std::string once = contents();
            write_settings(saved, path_);
            EXPECT_EQ(contents(), once) << "saving the same again changes nothing";
        }
    }
}

TEST_F(IniFileTest, ACloseThatCannotSaveWritesNoKeyAtAll)
{
    const std::string before = "; hand note\r\n[Com port]\r\nNumber=COM3\r\n[Misc]\r\nDelay=5\r\n";
    struct Case {
        const char* label;
        StoredSettings saved;
        std::function<void()> hinder;
    };
    StoredSettings broken_fifth;
    // The port is valid and is the first key in save order. If keys were saved one after the
    // other, COM9 would already be in the file when the fifth key fails.
    broken_fifth.port_name = "COM9";
    broken_fifth.data_bits = "8\r\n[Misc]";  // would split the line: refused
    const Case cases[] = {
        {"the fifth key cannot be written", broken_fifth, [] {}},
        {"a read-only file", StoredSettings{}, [this] { chmod(path_.c_str(), 0444); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        put(before);
        // Has to come after put(), which needs to open the file for writing and could not do so
        // once the file is read-only.
        c.hinder();
        try {
            write_settings(c.saved, path_);
            // Reached only when write_settings returns without throwing, which is the failure this
            // test looks for.
            ADD_FAILURE() << "saved";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "Unable to write to " + path_);
        }
        EXPECT_EQ(contents(), before) << "not one key written";
        // Gives back write permission, so that put() works in the next round.
        chmod(path_.c_str(), 0644);
    }
}

TEST_F(IniFileTest, WritesIntoExistingFilesFromTable)
{
    struct Case {
        std::string_view label;
        std::string before;
        std::string_view section, key, value;
        std::string after;
    };
    // Mixes LF and CR LF line by line, with comments, blank lines and loose blanks, so a writer
    // that tidied up lines it was not asked to change would show in the comparison.
    const std::string hand_edited = "; kept by hand\n"
                                    "[Com port]\n"
                                    "Number = COM7 \n"
                                    "Extra=keep me\r\n"
                                    "\n"
                                    "; about Misc\r\n"
                                    "[Misc]\r\n"
                                    "Delay=5\r\n"
                                    "[Mine]\n"
                                    "x=1\n";
    // Only the line written gets CR LF; other lines keep their bytes, except that an unfinished
    // last line is given a break before something follows it. A new key goes behind the last key
    // of its section, so Auto=1 lands after "Extra=keep me" and before the blank line and the
    // comment that belongs to [Misc]. In a section without keys it goes right under the header,
    // even above a comment line.
    const Case cases[] = {
        {"existing key rewritten in place", hand_edited, "Com port", "Number", "COM9",
         "; kept by hand\n[Com port]\nNumber=COM9\r\nExtra=keep me\r\n\n; about Misc\r\n[Misc]\r\nDelay=5\r\n"
         "[Mine]\nx=1\n"},
        {"names in other case, key as given", hand_edited, "COM PORT", "number", "COM2",
         "; kept by hand\n[Com port]\nnumber=COM2\r\nExtra=keep me\r\n\n; about Misc\r\n[Misc]\r\nDelay=5\r\n"
         "[Mine]\nx=1\n"},
        {"new key after the section's last key", hand_edited, "Com port", "Auto", "1",
         "; kept by hand\n[Com port]\nNumber = COM7 \nExtra=keep me\r\nAuto=1\r\n\n; about Misc\r\n[Misc]\r\n"
         "Delay=5\r\n[Mine]\nx=1\n"},
        {"new key in the last section", hand_edited, "Mine", "y", "2",
         "; kept by hand\n[Com port]\nNumber = COM7 \nExtra=keep me\r\n\n; about Misc\r\n[Misc]\r\nDelay=5\r\n"
         "[Mine]\nx=1\ny=2\r\n"},
        {"new section at the end", hand_edited, "Other", "k", "v", hand_edited + "[Other]\r\nk=v\r\n"},
        {"new key in a section without keys", "[a]\r\n\r\n[b]\r\n", "a", "k", "v", "[a]\r\nk=v\r\n\r\n[b]\r\n"},
        {"new key, no final break", "[a]\r\nj=1", "a", "k", "v", "[a]\r\nj=1\r\nk=v\r\n"},
        {"new key, header without break", "[a]", "a", "k", "v", "[a]\r\nk=v\r\n"},
        {"rewritten last line gets a break", "[a]\r\nk=1", "a", "k", "2", "[a]\r\nk=2\r\n"},
        {"new section, no final break", "[a]\r\nj=1", "b", "k", "v", "[a]\r\nj=1\r\n[b]\r\nk=v\r\n"},
        {"new section, LF-only file", "[a]\nj=1\n", "b", "k", "v", "[a]\nj=1\n[b]\r\nk=v\r\n"},
        {"empty value", "[a]\r\nk=1\r\n", "a", "k", "", "[a]\r\nk=\r\n"},
        {"first of two keys", "[a]\r\nk=1\r\nk=2\r\n", "a", "k", "3", "[a]\r\nk=3\r\nk=2\r\n"},
        {"first of two sections", "[a]\r\nj=1\r\n[a]\r\nk=2\r\n", "a", "k", "3",
         "[a]\r\nj=1\r\nk=3\r\n[a]\r\nk=2\r\n"},
        {"comment lines are not keys", "[a]\r\n;k=1\r\n", "a", "k", "2", "[a]\r\nk=2\r\n;k=1\r\n"},
        {"byte-order mark kept", "\xEF\xBB\xBF[a]\r\nk=1\r\n", "a", "k", "2", "\xEF\xBB\xBF[a]\r\nk=2\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        put(c.before);
        ASSERT_TRUE(write(c.section, c.key, c.value));
        EXPECT_EQ(contents(), c.after);
        // Reads the value through the normal path too, so the writer and the reader have to agree
        // on which section and key of a name counts as the first.
        EXPECT_EQ(read(c.section, c.key), c.value);
    }
}

TEST_F(IniFileTest, ValuesOfTheFirstVersionInTheAnsiCodePageAreReadAsThat)
{
    // The first version wrote the ANSI code page: Windows-1251 on the
    // Bulgarian stations. Its values come in as UTF-8; the program's own
    // keys go back as UTF-8, and lines added by hand stay byte for byte.
    const std::string ansi_port = "\xC2\xE5\xE7\xED\xE0 1";  // "Везна 1" in Windows-1251
    const std::string hand_line = ";\xEA\xEE\xEC\xE5\xED\xF2\xE0\xF0\r\n";
    // The expected text goes through the same conversion the reader should use. Its exact result
    // is compared with a literal only outside Windows; the later checks hold on both.
    const std::string port = ansi_to_utf8(ansi_port);
#ifndef _WIN32
    EXPECT_EQ(port, "Везна 1");
#endif
    put("[Com port]\r\n" + hand_line + "Number=" + ansi_port + "\r\nParity=\"\xCD\xE5\xF7\xE5\xF2\"\r\n");
    EXPECT_EQ(read("Com port", "Number"), port);
    EXPECT_EQ(read("Com port", "Parity"), ansi_to_utf8("\xCD\xE5\xF7\xE5\xF2")) << "quotes dropped first";

    // After this the file mixes two encodings: Number is UTF-8 while Parity keeps its old bytes.
    // The encoding therefore has to be judged value by value; taking the whole file as the old
    // code page would garble the new Number.
    ASSERT_TRUE(write("Com port", "Number", port));
    EXPECT_EQ(contents(),
              "[Com port]\r\n" + hand_line + "Number=" + port + "\r\nParity=\"\xCD\xE5\xF7\xE5\xF2\"\r\n");
    // A second close reads back exactly what the first one wrote.
    EXPECT_EQ(read("Com port", "Number"), port);
    ASSERT_TRUE(write("Com port", "Number", read("Com port", "Number")));
    EXPECT_EQ(read("Com port", "Number"), port);

    // One byte a character: the cut keeps 2047 characters, whole.
    put("[a]\r\nk=" + std::string(3000, '\xE0') + "\r\n");
    // The lone byte E0 is not valid UTF-8, so the value is converted first. Cutting by bytes after
    // that could split a letter, and is_utf8 would then fail.
    const std::string cut = read("a", "k");
    EXPECT_TRUE(is_utf8(cut));
    EXPECT_EQ(cut, ansi_to_utf8(std::string(2047, '\xE0')));
}

TEST_F(IniFileTest, FolderWithLettersOfAnyAlphabet)
{
    // The path is UTF-8 throughout; on Windows it reaches the wide calls.
    const std::string folder = dir_.string() + "/Програми ЦЕХ 2 ü";
    const std::string path = folder + "/scale-display.ini";
    ASSERT_TRUE(fs::create_directory(path_from_utf8(folder)));
    // The first write creates the file and the second one replaces its content, so creating,
    // reading and saving are each done under the non-ASCII name.
    ASSERT_TRUE(write_profile_string("Com port", "Number", "COM5", path));
    ASSERT_TRUE(write_profile_string("Com port", "Number", "COM6", path));
    EXPECT_EQ(read_profile_string("Com port", "Number", "COM1", path), "COM6");
    EXPECT_TRUE(fs::is_regular_file(path_from_utf8(path)));
    EXPECT_EQ(folder_entries().size(), 1u) << "no second folder under a garbled name";
    // Counts the entries as well as checking their names, since a loop over an empty folder would
    // pass without having checked anything.
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(path_from_utf8(folder))) {
        EXPECT_TRUE(entry.path().filename() == "scale-display.ini");
        ++files;
    }
    EXPECT_EQ(files, 1u) << "no temporary file left behind";
}

// A text is refused when the file could not give it back as it was. A line break would start a new
// line, a key in front of which a ";" stands would become a comment, and "k=" with value 1 would
// be stored as "k==1", which reads as key k with value "=1".
TEST_F(IniFileTest, RefusesTextsThatWouldBreakTheFile)
{
    put("[a]\r\nk=1\r\n");
    EXPECT_FALSE(write("a", "k", "two\r\nlines"));
    EXPECT_FALSE(write("a", "k", "line\n"));
    EXPECT_FALSE(write("a", "k=", "1"));
    EXPECT_FALSE(write("a", "", "1"));
    EXPECT_FALSE(write("a", ";k", "1"));
    EXPECT_FALSE(write("a\nb", "k", "1"));
    // Six refusals in a row have to leave the file byte for byte as put() made it.
    EXPECT_EQ(contents(), "[a]\r\nk=1\r\n");
}

// Replacing a file by a rename needs write permission only for the folder, so a read-only file
// would not stop it by itself. The writer has to respect the file's own mode, for an existing key
// and for a new section alike.
TEST_F(IniFileTest, ReadOnlyFileIsNotWritten)
{
    const std::string before = "[Com port]\r\nNumber=COM1\r\n";
    put(before);
    ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
    EXPECT_FALSE(write("Com port", "Number", "COM2"));
    EXPECT_FALSE(write("Misc", "Delay", "1"));
    EXPECT_EQ(contents(), before);
    EXPECT_EQ(mode_of(path_), 0444u);
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"scale.ini"});
}

// Each save also clears away temporary files that an interrupted save left beside the settings
// file. To be removed, an entry needs the exact name pattern, enough age, to be a regular file,
// and no live writer; the entries below each miss one of these.
TEST_F(IniFileTest, StaleTemporaryFilesOfOursAreRemovedAtTheNextWrite)
{
#ifdef _WIN32
    const std::string random = "0a1b2c3d", other_random = "99aabbcc";
#else
    const std::string random = "Ab3xY9", other_random = "Qw7Er2";
#endif
    // One hour back is old enough to count as stale, while files written during the test are not.
    // Only this date separates the stale file from the fresh one, as both names fit the pattern.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
    const auto put_old = [&](const std::string& name) {
        put_at((dir_ / name).string(), "[a]\r\nk=");
        fs::last_write_time(dir_ / name, old_time);
    };
    const std::string stale = "scale.ini." + random + ".tmp";
    put_old(stale);
    // Not stale, or not ours: all stay.
    const std::string fresh = "scale.ini." + other_random + ".tmp";
    put_at((dir_ / fresh).string(), "[a]\r\n");
    // Near misses of the pattern, all dated old so that only the name can protect them: no ".tmp"
    // ending, another file's name in front, something after ".tmp", one character too many in the
    // random part, and a character there that does not belong.
    const std::vector<std::string> kept_old = {"scale.ini.backup",
                                               "scale.ini." + random,
                                               "other.ini." + random + ".tmp",
                                               "scale.ini." + random + ".tmp.x",
                                               "scale.ini.x" + random + ".tmp",
                                               "scale.ini.-" + random.substr(1) + ".tmp"};
    for (const std::string& name : kept_old)
        put_old(name);
    // Has a temporary file's name and an old date where it can be set, but is a folder. With
    // "Ab3xY9" as the random part the name ends in "Ab3xYZ.tmp".
    const std::string folder = "scale.ini." + random.substr(0, random.size() - 1) + "Z.tmp";
    fs::create_directory(dir_ / folder);
    std::error_code untimed;  // Wine cannot date a folder; a folder is never deleted as a file there anyway
    fs::last_write_time(dir_ / folder, old_time, untimed);

    // One still written by a live writer, however long it has taken.
    const std::string in_use = "scale.ini." + random.substr(0, random.size() - 1) + "0.tmp";
    put_old(in_use);
#ifdef _WIN32
    // Share mode 0 lets nobody else open or delete the file while this handle is open, which is
    // how a live writer appears on Windows.
    HANDLE writer = CreateFileA((dir_ / in_use).string().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
#else
    // flock belongs to this open descriptor, so a separate open of the same file meets the lock
    // even within one process. It is held until close() below, after the save has done its
    // clearing.
    const int writer = open((dir_ / in_use).string().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(flock(writer, LOCK_EX), 0);
#endif

    ASSERT_TRUE(write("a", "k", "1"));
#ifdef _WIN32
    CloseHandle(writer);
#else
    close(writer);
#endif
    EXPECT_FALSE(fs::exists(dir_ / stale)) << "the stale one is removed";
    for (const std::string& name : kept_old)
        EXPECT_TRUE(fs::exists(dir_ / name)) << name;
    EXPECT_TRUE(fs::exists(dir_ / fresh));
    EXPECT_TRUE(fs::is_directory(dir_ / folder));
    EXPECT_TRUE(fs::exists(dir_ / in_use));
    // A plain count catches what the checks by name cannot: a temporary file that the save itself
    // forgot.
    EXPECT_EQ(folder_entries().size(), kept_old.size() + 4)
        << "scale.ini, the fresh one, the folder, the one in use";
    EXPECT_EQ(read("a", "k"), "1");
}

#ifndef _WIN32
// Folder modes, umask, file-size limits and links: POSIX only.
TEST_F(IniFileTest, ReadOnlyFolderIsNotWritten)
{
    put("[a]\r\nk=1\r\n");
    // The file itself stays writable, so a refusal can only come from the folder, in which a save
    // that replaces the file must be able to create its temporary file.
    ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
    EXPECT_FALSE(write("a", "k", "2"));
    EXPECT_FALSE(write_profile_string("a", "k", "2", (dir_ / "new.ini").string()));
    // Opened again before the checks, so the folder is back to normal even if one of them fails.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    EXPECT_EQ(contents(), "[a]\r\nk=1\r\n");
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"scale.ini"});
}

#endif

// Covers a missing parent folder, an empty path, a path that ends in a separator and so names no
// file, and a folder standing at the file's name. None of them may be created, replaced or removed
// by the attempt.
TEST_F(IniFileTest, UnusablePathsAreNotWritten)
{
    EXPECT_FALSE(write_profile_string("a", "k", "1", (dir_ / "missing" / "scale.ini").string()));
    EXPECT_FALSE(write_profile_string("a", "k", "1", ""));
    EXPECT_FALSE(write_profile_string("a", "k", "1", dir_.string() + "/"));
    fs::create_directory(path_);
    EXPECT_FALSE(write("a", "k", "1"));
    EXPECT_TRUE(fs::is_directory(path_));
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"scale.ini"});
}

#ifndef _WIN32
TEST_F(IniFileTest, KeepsPermissionBitsAndLeavesNoTempFiles)
{
    put("[a]\r\nk=1\r\n");
    // A save that replaces the file creates a new one, whose mode would follow the umask; 0640
    // shows that the old mode is carried over.
    ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
    ASSERT_TRUE(write("a", "k", "2"));
    ASSERT_TRUE(write("b", "j", "3"));
    EXPECT_EQ(mode_of(path_), 0640u);
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"scale.ini"});

    // A new file gets what the umask allows.
    const struct {
        // A new file starts from 0666 less the umask: 0666 without 022 is 0644, without 077 it is
        // 0600 and without 002 it is 0664.
        mode_t mask, mode;
    } cases[] = {{022, 0644}, {077, 0600}, {002, 0664}};
    for (const auto& c : cases) {
        const mode_t old_mask = umask(c.mask);
        // The mask appears in decimal here, so 022 gives "fresh18.ini". What matters is that the
        // names differ, as an existing file would keep its mode and ignore the umask.
        const std::string fresh = (dir_ / ("fresh" + std::to_string(c.mask) + ".ini")).string();
        EXPECT_TRUE(write_profile_string("a", "k", "1", fresh));
        // The umask belongs to the whole process, so it is put back before the check, whatever
        // that finds.
        umask(old_mask);
        EXPECT_EQ(mode_of(fresh), c.mode) << "umask " << std::oct << c.mask;
    }
}

TEST_F(IniFileTest, ALockHeldForEverDoesNotDelayTheStart)
{
    // Anyone who may read the file may lock it. The eight reads of the start
    // used to wait 3 s each for it; now they take no lock at all.
    const std::string journal = path_ + ".journal";
    put("[Com port]\r\nNumber=COM7\r\nSpeed, bps=19200\r\n[Misc]\r\nDelay=4\r\n");
    put_at(journal, "");
    // A descriptor opened only for reading is enough to take an exclusive flock, which is why
    // someone without write permission can hold up those who wait for it.
    const int holder = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);

    // The steady clock does not jump when the system time is set, so the measured time is real
    // waiting.
    const auto start = std::chrono::steady_clock::now();
    const StoredSettings settings = read_settings(path_);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(settings.port_name, "COM7");
    EXPECT_EQ(settings.speed, "19200");
    // Far below the 24 s the eight waits cost, however busy the machine.
    EXPECT_LT(took, std::chrono::seconds(10));

    close(holder);
}

TEST_F(IniFileTest, ASaveInPlaceWaitsForALockHeldForEverABoundedTimeThenFails)
{
    // The temporary folder belongs to whoever runs the test and is closed to others. Only when
    // that is root does the journal switch to saving in place, the way of saving that has to wait
    // for the lock.
    if (geteuid() != 0)
        GTEST_SKIP() << "a save in place needs root's folder";
    const std::string before = "[Com port]\r\nNumber=COM7\r\n[Misc]\r\nDelay=4\r\n";
    put(before);
    put_at(path_ + ".journal", "");
    const int holder = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    try {
        write_settings(StoredSettings{}, path_);
        ADD_FAILURE() << "saved under another's lock";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Unable to write to " + path_);
    }
    EXPECT_EQ(contents(), before) << "not one key written";
    close(holder);
    // The same save works as soon as the lock is gone, so the lock was the only obstacle and the
    // failed attempt left nothing that blocks the next one.
    write_settings(StoredSettings{}, path_);
    EXPECT_EQ(read_settings(path_), StoredSettings{});
}

TEST_F(IniFileTest, ReadsDuringSavesInPlaceSeeOneWholeText)
{
    // Readers take no lock: a save rewriting the file meanwhile must never
    // hand them a mixture of the old and the new text.
    const std::string journal = path_ + ".journal";
    // The lengths differ on purpose, giving texts of 2009 and 709 bytes. A reader that caught a
    // shortened file, or new bytes followed by the old tail, would get a text equal to neither.
    const std::string first(2000, 'a'), second(700, 'b');
    const std::string first_text = "[a]\r\nk=" + first + "\r\n", second_text = "[a]\r\nk=" + second + "\r\n";
    put(first_text);
    // When root runs the test, this journal makes the saves go in place. For another user the
    // folder is his own and the file is replaced instead; readers must see one whole text either
    // way.
    put_at(journal, "");
    std::atomic<bool> done{false};
    // Saves 200 times, switching between the two texts, while the main thread keeps reading until
    // done is set. The flag is atomic because both threads use it.
    std::thread saver([&] {
        for (int i = 0; i < 200; ++i)
            write("a", "k", i % 2 == 0 ? second : first);
        done = true;
    });
    int reads = 0, mixed = 0;
    std::string text;
    while (!done) {
        ASSERT_EQ(load_settings_file(path_, text), LoadResult::ok);
        ++reads;
        if (text != first_text && text != second_text)
            ++mixed;
    }
    saver.join();
    // Without at least one read, a count of zero mixtures would prove nothing.
    EXPECT_GT(reads, 0);
    EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
}

// Runs work as another user (uid, with the operators' group), in a child.
// 0: work returned true; 1: false; 2: could not become that user.
int as_user(uid_t uid, gid_t group, const std::function<bool()>& work)
{
    // A process that has given up root cannot take it back, so the change of user happens in a
    // child and the test goes on as root.
    const pid_t child = fork();
    if (child == 0) {
        const gid_t groups[] = {group};
        // The order matters: setgroups and setgid need root's rights, which setuid gives away, so
        // it comes last. Replacing the group list also drops root's own groups, which could
        // otherwise open files the user should not reach.
        const bool became = setgroups(1, groups) == 0 && setgid(static_cast<gid_t>(uid)) == 0 && setuid(uid) == 0;
        _exit(!became ? 2 : work() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // 3 means that the child did not exit by itself, for example because a signal ended it, so a
    // crash is not taken for a refused save.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

TEST_F(IniFileTest, OperatorsSaveTheSharedFileInPlaceInRootsFolder)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "playing operators needs root";
    // The installed layout: the folder root's, the file and its journal
    // root's and writable by the operators' group.
    const uid_t first = 4000, second = 4001;
    const gid_t operators = 4100;
    // The folder was made with mode 0700; operators must be able to enter it, but still may not
    // create files in it.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    const std::string journal = path_ + ".journal";
    put("; hand note\r\n[a]\r\nk=1\r\n");
    put_at(journal, "");
    for (const std::string& file : {path_, journal}) {
        ASSERT_EQ(chown(file.c_str(), 0, operators), 0);
        ASSERT_EQ(chmod(file.c_str(), 0664), 0);
    }
    struct stat before {};
    ASSERT_EQ(stat(path_.c_str(), &before), 0);

    EXPECT_EQ(as_user(first, operators, [&] { return write("a", "k", "2"); }), 0);
    // The second operator also reads what the first one saved, so a save by one user must leave
    // the file readable and writable for the rest of the group.
    EXPECT_EQ(as_user(second, operators, [&] { return write("a", "j", "3") && read("a", "k") == "2"; }), 0);
    // Outside the operators' group, mode 0664 leaves only the right to read, so the save has to
    // fail even though the journal is there.
    EXPECT_EQ(as_user(second, 4999, [&] { return write("a", "k", "4"); }), 1) << "outside the group: refused";

    EXPECT_EQ(contents(), "; hand note\r\n[a]\r\nk=2\r\nj=3\r\n");
    struct stat after {};
    ASSERT_EQ(stat(path_.c_str(), &after), 0);
    // An unchanged inode number proves that the file was not replaced. That is also what preserves
    // its owner and group, which a new file made by an operator would not have.
    EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, rewritten in place";
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(after.st_gid, operators);
    EXPECT_EQ(after.st_mode & 07777, 0664u);
    EXPECT_EQ(read_all(journal), "") << "the journal is emptied after each save";
    EXPECT_EQ(folder_entries().size(), 2u) << "nothing made beside them";
    // No operator can put anything into the folder.
    EXPECT_EQ(as_user(first, operators,
                      [&] { return write_profile_string("a", "k", "1", (dir_ / "new.ini").string()); }),
              1);
}

// The operator reads and then saves in folders of differing owner and mode. The folder decides
// whether the journal beside the file counts, and with that whether the save goes in place,
// replaces the file or is refused.
TEST_F(IniFileTest, AJournalMeansASaveInPlaceOnlyInRootsOwnFolder)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "playing operators and owners needs root";
    // Only root can have put a journal into root's folder closed to others.
    // Anywhere else anyone who may write the folder may have planted one:
    // it turns nothing on, and its text is read by nobody.
    const uid_t operator_uid = 4000, other = 4001;
    const gid_t operators = 4100;
    const std::string hand = "; hand note\r\n[Com port]\r\nNumber=COM3\r\n";
    const std::string left = "; left by a save cut off\r\n[Com port]\r\nNumber=COM4\r\n";
    // A complete record, so nothing about its form gives a reason to reject it; it can only be
    // ignored because of where it lies and who owns it.
    const std::string planted = journal_record("; planted\r\n[Com port]\r\nNumber=/dev/tty1\r\n");
    enum class Save { in_place, replaced, refused };
    struct Case {
        const char* what;
        uid_t folder_owner;
        gid_t folder_group;
        mode_t folder_mode;
        uid_t file_owner;  // the journal's mode and group are the file's
        mode_t file_mode;
        std::string journal;
        uid_t journal_owner;
        Save save;
        // A reference, so it must be bound to strings that outlive the table; hand and left,
        // declared above, do.
        const std::string& read_before;  // what the operator reads before the save
    };
    // The three outcomes follow from the folder. Root's with 0755 allows saving in place, and the
    // operator's own allows replacing. Root's folder with group write (02775), a sticky one open
    // to all (01777) and another user's are refused, even where the operator may write the file
    // itself.
    const Case cases[] = {
        {"root's folder closed to others: the package's", 0, 0, 0755, 0, 0660, "", 0, Save::in_place, hand},
        {"root's folder the operators may write, as old packages made it", 0, operators, 02775, 0, 0664, "", 0,
         Save::refused, hand},
        {"root's folder the operators may write, a complete journal planted", 0, operators, 02775, 0, 0664,
         planted, other, Save::refused, hand},
        {"a sticky folder open to all, the operator's file, a journal planted", 0, 0, 01777, operator_uid, 0644,
         planted, other, Save::refused, hand},
        {"another user's folder", other, other, 0755, other, 0666, "", other, Save::refused, hand},
        {"the operator's own folder", operator_uid, operator_uid, 0755, operator_uid, 0644, "", operator_uid,
         Save::replaced, hand},
        {"the operator's own folder, the journal of a save cut off", operator_uid, operator_uid, 0700,
         operator_uid, 0644, journal_record(left), operator_uid, Save::replaced, left},
        {"the operator's own folder open to others, a journal planted", operator_uid, operator_uid, 0777,
         operator_uid, 0644, planted, other, Save::replaced, hand},
    };
    const StoredSettings saved{"/dev/ttyUSB0", "115200", "Space", "2", "7", true, true, 250};
    // The bytes a save of `saved` over text leaves.
    const auto saved_over = [&](const std::string& text) {
        // Builds the expected bytes in the test's own folder with no journal beside the file, by
        // the same save, so the cases compare content without repeating it here.
        const std::string scratch = (dir_ / "expected.ini").string();
        put_at(scratch, text);
        write_settings(saved, scratch);
        return read_all(scratch);
    };
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = dir_ / ("case" + std::to_string(++number));
        const std::string ini = (folder / "scale-display.ini").string(), journal = ini + ".journal";
        ASSERT_TRUE(fs::create_directory(folder));
        // For the case of a save cut off, the file holds only its first 20 bytes: the 13 of the
        // comment line and "[Com po". The port COM4 can therefore only come from the journal.
        put_at(ini, c.journal == journal_record(left) ? hand.substr(0, 20) : hand);  // torn by the cut
        put_at(journal, c.journal);
        for (const auto& [name, owner] : {std::pair{ini, c.file_owner}, std::pair{journal, c.journal_owner}}) {
            ASSERT_EQ(chown(name.c_str(), owner, operators), 0);
            ASSERT_EQ(chmod(name.c_str(), c.file_mode), 0);
        }
        ASSERT_EQ(chown(folder.c_str(), c.folder_owner, c.folder_group), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
        // Reads as the operator and not as root, so the file modes and the ownership rules apply
        // as they would in use.
        const auto reads = [&](const std::string& port) {
            return as_user(operator_uid, operators, [&] { return read_settings(ini).port_name == port; }) == 0;
        };
        EXPECT_TRUE(reads(c.read_before == left ? "COM4" : "COM3")) << "the planted journal is not read";
        const std::string file_before = read_all(ini);
        struct stat before {};
        ASSERT_EQ(stat(ini.c_str(), &before), 0);

        // The exception has to be caught in the child, since it cannot cross into the parent; it
        // becomes exit code 1, the same as a refusal.
        const int result = as_user(operator_uid, operators, [&] {
            try {
                write_settings(saved, ini);
                return true;
            } catch (const std::runtime_error&) {
                return false;
            }
        });
        struct stat after {};
        ASSERT_EQ(stat(ini.c_str(), &after), 0);
        switch (c.save) {
        case Save::in_place:
            EXPECT_EQ(result, 0);
            EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten in place";
            EXPECT_EQ(read_all(ini), saved_over(c.read_before));
            EXPECT_EQ(read_all(journal), "");
            break;
        case Save::replaced:
            EXPECT_EQ(result, 0);
            // The new file is made while the old one still exists, so the two cannot share an
            // inode number.
            EXPECT_NE(after.st_ino, before.st_ino) << "replaced";
            EXPECT_EQ(read_all(ini), saved_over(c.read_before));
            if (c.journal == planted) {
                EXPECT_EQ(read_all(journal), planted) << "another's file: left alone";
            } else if (!c.journal.empty()) {
                EXPECT_FALSE(fs::exists(journal)) << "the journal goes once the new file stands";
            }
            break;
        case Save::refused:
            EXPECT_EQ(result, 1) << "no save here";
            // Compared with the bytes from just before the attempt: a refusal may not leave part
            // of a save in the file, nor touch the journal.
            EXPECT_EQ(read_all(ini), file_before);
            EXPECT_EQ(read_all(journal), c.journal);
            break;
        }
        // Checks the outcome once more as the operator sees it, so a save that left the file
        // unreadable for its own user would fail here.
        EXPECT_TRUE(reads(c.save == Save::refused ? "COM3" : saved.port_name));
    }
}

TEST_F(IniFileTest, TheSavedFileNeverKeepsSetIdBits)
{
    // A program at the settings name, set-id: the save's file is settings, not that.
    put("[a]\r\nk=1\r\n");
    // 06775 is set-uid and set-gid on top of 0775. The result, 0664, shows that the execute bits
    // go as well, while the read and write bits remain.
    ASSERT_EQ(chmod(path_.c_str(), 06775), 0);
    ASSERT_TRUE(write("a", "k", "2"));
    EXPECT_EQ(mode_of(path_), 0664u);
    EXPECT_EQ(read("a", "k"), "2");
}

TEST_F(IniFileTest, AFifoAtTheNameNeitherBlocksTheStartNorTheClose)
{
    // Nobody writes into it: an open that waited for a writer would never return.
    ASSERT_EQ(mkfifo(path_.c_str(), 0666), 0);
    EXPECT_EQ(read("a", "k"), "<default>");
    EXPECT_FALSE(write("a", "k", "1"));
    // Now the settings file is an ordinary one and only the journal is a FIFO. Reading passes over
    // it, but the write is refused, and neither call may hang on opening it.
    put_at((dir_ / "other.ini").string(), "[a]\r\nk=1\r\n");
    ASSERT_EQ(mkfifo((dir_ / "other.ini.journal").string().c_str(), 0666), 0);
    EXPECT_EQ(read_profile_string("a", "k", "d", (dir_ / "other.ini").string()), "1")
        << "a FIFO journal is no journal";
    EXPECT_FALSE(write_profile_string("a", "k", "2", (dir_ / "other.ini").string()));
}

TEST_F(IniFileTest, TheJournalStandsForATornFile)
{
    // A save cut off by a power cut: the journal is complete, the file torn.
    const std::string journal = path_ + ".journal";
    const std::string pending = "[a]\r\nk=new\r\n";
    put("[a]\r\nk=ne");
    put_at(journal, journal_record(pending));
    // The torn file alone would give "ne", so "new" shows that a complete journal takes precedence
    // over the file.
    EXPECT_EQ(read("a", "k"), "new");
    // The next save finishes that one first, then makes its own.
    ASSERT_TRUE(write("a", "j", "2"));
    // Had the save started from the torn file, the k line would still end in "ne". Finishing the
    // pending text first keeps it, and the emptied journal stops it from being applied a second
    // time over later saves.
    EXPECT_EQ(contents(), "[a]\r\nk=new\r\nj=2\r\n");
    EXPECT_EQ(read_all(journal), "");

    // A torn journal (cut while it was written) stands for nothing.
    std::string torn = journal_record("[a]\r\nk=other\r\n");
    // The record keeps its full length and only the last byte is wrong, so checking the length
    // would not be enough. The second variant is three bytes short. If either were accepted, k
    // would read as "other".
    torn.back() = 'X';
    put_at(journal, torn);
    EXPECT_EQ(read("a", "k"), "new");
    put_at(journal, torn.substr(0, torn.size() - 3));
    EXPECT_EQ(read("a", "k"), "new");
}

TEST_F(IniFileTest, FailedWriteLeavesOldFileAndNoTempFile)
{
    // A file-size limit makes the write into the temporary file fail halfway.
    const std::string before = "[a]\r\nk=1\r\n" + std::string(4000, ';') + "\r\n";
    put(before);
    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    // Only the soft limit is lowered; the hard one stays, so the process may raise the limit again
    // afterwards. The text has 4012 bytes, so the write stops well before its end.
    small.rlim_cur = 1000;
    // Going over the limit sends SIGXFSZ, which ends the process by default. With the signal
    // ignored the write call fails with an error instead, and that is the path under test.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = write("a", "k", "2");
    // Put back before the checks, because the limit applies to the whole process and would also
    // hit test output that goes to a file.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(written);
    EXPECT_EQ(contents(), before);
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"scale.ini"});
}

TEST_F(IniFileTest, WritesThroughASymbolicLink)
{
    const std::string target = (dir_ / "real.ini").string();
    put_at(target, "[a]\r\nk=1\r\n");
    // The target is a relative name, which counts from the folder of the link and not from the
    // current directory.
    fs::create_symlink("real.ini", path_);
    ASSERT_TRUE(write("a", "k", "2"));
    // The new text has to end up in real.ini. Replacing path_ itself would turn the link into a
    // plain file and leave the target with the old value.
    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_EQ(read("a", "k"), "2");
}

TEST_F(IniFileTest, LinkPlantedByAnotherUserInASharedFolderIsNotFollowed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving the link to another user needs root";
    // A folder the operators' group may write, and a file someone else owns.
    const fs::path victim_dir = dir_ / "private";
    fs::create_directory(victim_dir);
    const std::string victim = (victim_dir / "victim.conf").string();
    put_at(victim, "secret=1\n");
    // Sets mode 0775: the write bit for the group is what makes this a shared folder, since it
    // lets others swap entries in it.
    fs::permissions(dir_,
                    fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read | fs::perms::others_exec);
    fs::create_symlink(victim, path_);
    const uid_t stranger = geteuid() + 4242;
    // lchown changes the owner of the link itself, where chown would follow it to the target; a
    // group of -1 leaves the group as it is.
    ASSERT_EQ(lchown(path_.c_str(), stranger, static_cast<gid_t>(-1)), 0);

    EXPECT_FALSE(write("a", "k", "2"));
    EXPECT_EQ(read("a", "secret"), "<default>") << "nor read through";
    EXPECT_EQ(read_all(victim), "secret=1\n");

    // Not even one of our own: in a folder others may write, they could
    // have swapped it for theirs.
    ASSERT_EQ(lchown(path_.c_str(), geteuid(), static_cast<gid_t>(-1)), 0);
    EXPECT_FALSE(write("a", "k", "2"));
    EXPECT_EQ(read_all(victim), "secret=1\n");

    // The same link in a folder closed to others is followed.
    fs::permissions(dir_,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec);
    EXPECT_TRUE(write("a", "k", "2"));
    EXPECT_TRUE(fs::is_symlink(path_));
    // The save goes through the link and adds the section behind the existing line, whose LF
    // ending stays. As this is the first [a] in the file, neither refused attempt wrote anything.
    EXPECT_EQ(read_all(victim), "secret=1\n[a]\r\nk=2\r\n");
}
#endif

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// The [Publish] section as read from a settings file, and the messages and
// pacing of what is published and of the attempts to reach the broker.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/host_name.h"
#include "platform/named_file_read.h"
#include "publish/publish_messages.h"
#include "publish/publish_settings.h"
#include "publish/retry_delay.h"
#include "text/save_journal.h"

namespace {

using namespace std::chrono_literals;

// Without a port the scheme decides it: 1883 for mqtt, 8883 for mqtts. The scheme may be in
// capitals, an IPv6 host loses its brackets, and a lone "/" at the end is accepted where "/path"
// is not. A port that is written must be a number from 1 to 65535, so "host:", "host:0" and
// "host:65536" are refused rather than given the default.
TEST(BrokerAddress, IsReadFromItsUrl)
{
    const struct {
        const char* text;
        std::optional<BrokerAddress> address;
    } cases[] = {
        {"mqtt://broker.plant:1883", BrokerAddress{"broker.plant", 1883, false}},
        {"mqtt://broker.plant", BrokerAddress{"broker.plant", 1883, false}},
        {"mqtts://broker.plant", BrokerAddress{"broker.plant", 8883, true}},
        {"MQTTS://10.1.2.3:9000/", BrokerAddress{"10.1.2.3", 9000, true}},
        {"mqtt://[::1]:1884", BrokerAddress{"::1", 1884, false}},
        {"mqtts://[fe80::1]", BrokerAddress{"fe80::1", 8883, true}},
        {"broker.plant:1883", std::nullopt},
        {"tcp://broker.plant:1883", std::nullopt},
        {"mqtt://", std::nullopt},
        {"mqtt://:1883", std::nullopt},
        {"mqtt://host:", std::nullopt},
        {"mqtt://host:0", std::nullopt},
        {"mqtt://host:65536", std::nullopt},
        {"mqtt://host:18x3", std::nullopt},
        {"mqtt://user@host:1883", std::nullopt},
        {"mqtt://host/path", std::nullopt},
        {"mqtt://[::1", std::nullopt},
        {"mqtt://[::1]x", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_broker(c.text), c.address) << c.text;
}

// Gives a test a folder of its own, made before its body runs and removed with its contents
// afterwards. The settings file is only named here, not created, so a test that writes none sees
// what a missing file gives.
class PublishConfigFile : public ::testing::Test {
protected:
    // The name of the running test is part of the path, which keeps the tests of this fixture out
    // of each other's files. The fixture is constructed while its test is current, so
    // current_test_info() is not null here.
    std::filesystem::path folder = std::filesystem::temp_directory_path() /
        ("publish-settings-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Built from folder, so it has to stay declared after it: members are initialized in the order
    // of their declaration.
    std::string ini = (folder / "scale-display.ini").string();

    void SetUp() override { std::filesystem::create_directories(folder); }
    void TearDown() override { std::filesystem::remove_all(folder); }
    // Binary mode keeps "\r\n" and odd bytes as the test wrote them. The temporary stream closes
    // at the end of the statement, so the text is in the file before a following chmod or read. A
    // file that exists is emptied and refilled but keeps its mode and owner.
    void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
};

TEST_F(PublishConfigFile, DefaultsAndKeys)
{
    // Two lines with Windows line ends: the expected password "from file" shows that the first
    // line alone counts and that its "\r" goes too.
    write((folder / "password").string(), "from file\r\nsecond line\r\n");
    ::chmod((folder / "password").string().c_str(), 0600);
    // The "every key" case names this file, and a CA file that cannot be read would turn that case
    // into an error.
    write((folder / "ca.pem").string(), "a CA\n");
    // An absent or empty Station falls back to the host's name, which differs between machines, so
    // the expected texts are put together from it at run time.
    const std::string host = host_name();
    // Expected: "host:port tls|plain station topic user password ca" for a
    // section in use, or its error text; "off" without a broker.
    const struct {
        const char* what;
        std::string section;
        std::string expected;
    } cases[] = {
        {"no file", "", "off"},
        {"an empty Broker", "[Publish]\r\nBroker=\r\nUser=u\r\n", "off"},
        {"defaults", "[publish]\r\nbroker=mqtt://b\r\n", "b:1883 plain|" + host + "|scale-display|||"},
        {"every key",
         "[Publish]\r\nBroker=mqtts://b:8000\r\nStation=scale 2\r\nTopic=site/hall\r\nUser=u\r\n"
         "Password=\"p w\"\r\nCA file=" +
             (folder / "ca.pem").string() + "\r\n",
         "b:8000 tls|scale 2|site/hall|u|p w|" + (folder / "ca.pem").string()},
        {"an empty Topic or Station", "[Publish]\r\nBroker=mqtt://b\r\nTopic=\r\nStation=\r\n",
         "b:1883 plain|" + host + "|scale-display|||"},
        {"a password file wins",
         "[Publish]\r\nBroker=mqtt://b\r\nPassword=in ini\r\nPassword file=" + (folder / "password").string() +
             "\r\n",
         "b:1883 plain|" + host + "|scale-display||from file|"},
        {"a missing password file",
         "[Publish]\r\nBroker=mqtt://b\r\nPassword file=" + (folder / "none").string() + "\r\n",
         "MQTT: Password file unreadable"},
        {"a wildcard in the topic", "[Publish]\r\nBroker=mqtt://b\r\nTopic=site/#\r\n",
         "MQTT: Topic or Station unusable"},
        {"a wildcard in the station", "[Publish]\r\nBroker=mqtt://b\r\nStation=+\r\n",
         "MQTT: Topic or Station unusable"},
        {"a broker not understood", "[Publish]\r\nBroker=localhost:1883\r\n", "MQTT: Broker not understood"},
        // Brokers refuse control characters and broken UTF-8 in a topic:
        // the station would connect with no will and publish nothing.
        {"a control byte in the station", "[Publish]\r\nBroker=mqtt://b\r\nStation=scale\x01\r\n",
         "MQTT: Topic or Station unusable"},
        {"a DEL in the topic", "[Publish]\r\nBroker=mqtt://b\r\nTopic=site\x7f\r\n",
         "MQTT: Topic or Station unusable"},
        {"a C1 control in the station", "[Publish]\r\nBroker=mqtt://b\r\nStation=scale\xc2\x85\r\n",
         "MQTT: Topic or Station unusable"},
        {"letters beyond ASCII",
         "[Publish]\r\nBroker=mqtt://b\r\nStation=\xd0\xb2\xd0\xb5\xd0\xb7\xd0\xbd\xd0\xb0\r\n",
         "b:1883 plain|\xd0\xb2\xd0\xb5\xd0\xb7\xd0\xbd\xd0\xb0|scale-display|||"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The file of the case before must go, since an empty section means that no file is
        // written at all, not that an empty one is.
        std::filesystem::remove(ini);
        // Another section comes first, so the reader has to find [Publish] further down and must
        // not take keys from its neighbour.
        if (!c.section.empty())
            write(ini, "[Com port]\r\nNumber=COM3\r\n" + c.section);
        const PublishConfig config = read_publish_config(ini);
        std::string seen = "off";
        // An unusable section still counts as enabled and carries its error text; "off" remains
        // for settings that name no broker.
        if (config.enabled && !config.error.empty()) {
            seen = config.error;
        } else if (config.enabled) {
            const PublishSettings& s = config.settings;
            seen = s.broker.host + ":" + std::to_string(s.broker.port) + (s.broker.tls ? " tls" : " plain") + "|" +
                s.station + "|" + s.topic + "|" + s.user + "|" + s.password + "|" + s.ca_file;
        }
        EXPECT_EQ(seen, c.expected);
    }
}

// FIFOs, links and owners as a POSIX system has them; the Windows reader
// checks the type and the size only.
#ifndef _WIN32
// What work returns when run in a child process, for what must not touch the
// test's own process: another user id, a session of its own.
std::string in_child(const std::function<std::string()>& work)
{
    // The pipe brings the text back, since memory written by the child is not seen by its parent.
    // For the same reason an EXPECT that fails inside work would not fail the test: whatever
    // matters has to be in the returned text.
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        // The child leaves through _exit, so it runs neither the destructors nor the exit handlers
        // it inherited, and does not go on with the parent's tests. An incomplete write ends it
        // with status 3, which the parent reports as a failure.
        const std::string seen = work();
        ::_exit(::write(pipe_ends[1], seen.data(), seen.size()) == static_cast<ssize_t>(seen.size()) ? 0 : 3);
    }
    ::close(pipe_ends[1]);
    std::string seen;
    char buffer[256];
    // Reads until the end of the pipe, which comes only once no write end is open; that is why the
    // parent closes its own copy first. Reading before waitpid also matters: a child with more
    // text than the pipe holds would otherwise block in write while the parent waits for it to
    // exit.
    for (ssize_t got; child > 0 && (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
        seen.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe_ends[0]);
    int status = 0;
    // A failed fork, a signal or a nonzero exit gives a text that no case expects, so a broken
    // child cannot pass for a result.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child failed: " + std::to_string(status);
    return seen;
}

// The settings file is shared by every operator of the station, so the files
// it names are held to what the running user could have put there alone: a
// small regular file, not a device, a pipe or a link to someone's secret.
TEST_F(PublishConfigFile, OnlyASmallPrivateRegularFileGivesThePassword)
{
    const std::string fifo = (folder / "fifo").string();
    const std::string good = (folder / "good").string();
    // Makes the file and returns its path, so that a row of the table can create what it names.
    // The mode is set by chmod because the umask may take bits away from a newly created file, and
    // the group and world write bits are what some rows are about.
    const auto private_file = [&](const std::string& name, const std::string& text, mode_t mode) {
        const std::string path = (folder / name).string();
        write(path, text);
        ::chmod(path.c_str(), mode);
        return path;
    };
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A writer with a line waiting: a reader that opens the pipe gets it
    // rather than hanging the test.
    const int fifo_writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo_writer, 0);
    ASSERT_EQ(::write(fifo_writer, "piped\n", 6), 6);
    private_file("good", "secret\nsecond\n", 0600);
    const std::string link = (folder / "link").string();
    ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);
    const std::string foreign = private_file("foreign", "theirs\n", 0600);
    // Giving a file away takes privilege. Without it the file remains the running user's own, and
    // its row then expects the password "theirs" instead of a refusal.
    const bool can_chown = ::chown(foreign.c_str(), 4242, 4242) == 0;

    const std::string unreadable = "MQTT: Password file unreadable";
    // The limit is 4096 bytes and includes what follows the first line: "x\n" and 4094 more bytes
    // make exactly 4096 and give "x", one more byte makes 4097 and is refused. Being readable by
    // others (0644) does no harm to a file here, being writable by them (0620, 0602) rules it out.
    const struct {
        const char* what;
        std::string path;
        std::string expected;  // the password, or the error text
    } cases[] = {
        {"a private file", good, "secret"},
        {"a file readable by others", private_file("shared", "open\r\n", 0644), "open"},
        {"a file of exactly 4 KiB", private_file("full", "x\n" + std::string(4094, 'y'), 0600), "x"},
        {"a named pipe", fifo, unreadable},
        {"a device", "/dev/null", unreadable},
        {"a folder", folder.string(), unreadable},
        {"a link to a private file", link, unreadable},
        {"a file of another user", foreign, can_chown ? unreadable : "theirs"},
        {"a file the group may write", private_file("group", "g\n", 0620), unreadable},
        {"a file anyone may write", private_file("world", "w\n", 0602), unreadable},
        {"a file over 4 KiB", private_file("large", "x\n" + std::string(4095, 'y'), 0600), unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A password stands in the settings as well, so a refused file has to show as an error:
        // quietly falling back to "in ini" would fail the case.
        write(ini, "[Publish]\r\nBroker=mqtt://b\r\nPassword=in ini\r\nPassword file=" + c.path + "\r\n");
        const PublishConfig config = read_publish_config(ini);
        ASSERT_TRUE(config.enabled);
        EXPECT_EQ(config.error.empty() ? config.settings.password : config.error, c.expected);
    }
    ::close(fifo_writer);
}

// Whether the settings may name the broker is judged by what the text was
// read from. A complete journal beside the file is what a reader takes, so a
// journal that others may write is as shared as a file they may write, even
// when the file itself is the user's alone.
TEST_F(PublishConfigFile, AJournalOthersMayWriteMakesTheSettingsShared)
{
    const std::string secret = (folder / "secret").string();
    write(secret, "the user's own secret\n");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    // The journal has to lie under the name the reader looks for, so the name comes from the same
    // function and is not spelled out here.
    const std::string journal = journal_name_for(ini);
    const std::string ignored(kSharedSectionIgnored);

    // The modes vary one at a time: the first row has both files private and is accepted, and each
    // later row opens just one of them to other writers. The last shows that a private journal
    // does not make up for a settings file the group may write.
    const struct {
        const char* what;
        mode_t settings_mode;
        mode_t journal_mode;
        std::string expected;  // broker|password, or the error text
    } cases[] = {
        {"a journal only the user may write", 0600, 0600, "journal|the user's own secret"},
        {"a journal the group may write", 0600, 0620, ignored},
        {"a journal anyone may write", 0600, 0606, ignored},
        {"settings the group may write", 0620, 0600, ignored},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The settings file itself has no [Publish] section, so a broker named "journal" in the
        // result can only have come from the journal. Both files are written anew in each round,
        // so no case depends on what the read before it left.
        write(ini, "[Com port]\r\nNumber=COM3\r\n");
        write(journal, journal_record("[Publish]\r\nBroker=mqtt://journal\r\nPassword file=" + secret + "\r\n"));
        ASSERT_EQ(::chmod(ini.c_str(), c.settings_mode), 0);
        ASSERT_EQ(::chmod(journal.c_str(), c.journal_mode), 0);
        // The second argument names a file that does not exist, so root's own settings on the
        // machine running the test cannot decide the result.
        const PublishConfig config = read_publish_config(ini, (folder / "none.ini").string());
        ASSERT_TRUE(config.enabled);
        EXPECT_EQ(config.error.empty() ? config.settings.broker.host + "|" + config.settings.password
                                       : config.error,
                  c.expected);
    }
}

// What read_publish_config gives as uid, played in a child (needs root):
// the password, or the error text, or "off".
std::string seen_by(uid_t uid, const std::function<PublishConfig()>& read)
{
    // Runs in a child because the change of user cannot be taken back: real, effective and saved
    // ids are all replaced. The group goes first, since a process that has given up root may no
    // longer set its group ids. If either call fails, the returned text matches no expected one.
    return in_child([&]() -> std::string {
        if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
            return "cannot become the user";
        const PublishConfig config = read();
        return !config.enabled     ? "off"
            : config.error.empty() ? config.settings.broker.host + "|" + config.settings.password
                                   : config.error;
    });
}

// Has to differ from 0 and from 4242: the tables use those as root and as a user who is neither
// root nor the one reading.
constexpr uid_t kUser = 4343;

// Only the running user's own settings (or root's) may say where to
// publish and which password file to send: a user's file taken from
// anyone else's settings could go to a broker of theirs.
TEST_F(PublishConfigFile, OnlyTheUsersOwnSettingsNameTheBrokerAndThePasswordFile)
{
    // Changing the owner of files and becoming another user both need root, so an ordinary run
    // skips this test instead of failing it.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to play a second user";
    ASSERT_EQ(::chown(folder.c_str(), kUser, kUser), 0);
    const std::string own = (folder / "own").string();
    write(own, "the user's own secret\n");
    ASSERT_EQ(::chown(own.c_str(), kUser, kUser), 0);
    ASSERT_EQ(::chmod(own.c_str(), 0600), 0);
    const std::string roots = (folder / "roots").string();
    write(roots, "the station's password\n");
    // Root's file must be readable by the child, which is no longer root when it opens it; the
    // write bit stays with root alone.
    ASSERT_EQ(::chmod(roots.c_str(), 0644), 0);
    const std::string ignored(kSharedSectionIgnored);

    // Owner and mode are tested apart. 4242 with 0644 fails by its owner although nobody else may
    // write the file; the user's own file with 0666 fails by its mode although the owner is right.
    // Where the settings are refused, the result is the same whichever password file they name.
    const struct {
        const char* what;
        uid_t settings_owner;
        mode_t settings_mode;
        std::string password_file;
        std::string expected;
    } cases[] = {
        {"the user's own settings, the user's file", kUser, 0644, own, "b|the user's own secret"},
        {"the user's own settings, root's file", kUser, 0644, roots, "b|the station's password"},
        {"root's settings, root's file", 0, 0644, roots, "b|the station's password"},
        {"shared settings, the user's file", 0, 0664, own, ignored},
        {"shared settings, root's file", 0, 0664, roots, ignored},
        {"another user's settings, root's file", 4242, 0644, roots, ignored},
        {"settings anyone may write, the user's file", kUser, 0666, own, ignored},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Written by the parent, still root, so it succeeds whatever owner and mode the round
        // before left on the file. Those stay on it until the calls below set this round's.
        write(ini, "[Publish]\r\nBroker=mqtt://b\r\nPassword file=" + c.password_file + "\r\n");
        ASSERT_EQ(::chown(ini.c_str(), c.settings_owner, c.settings_owner), 0);
        ASSERT_EQ(::chmod(ini.c_str(), c.settings_mode), 0);
        EXPECT_EQ(seen_by(kUser, [&] { return read_publish_config(ini, (folder / "none.ini").string()); }),
                  c.expected);
    }
}

// A station whose settings every operator may edit publishes as root's own
// file says, and as nothing else: the shared section is not read at all.
TEST_F(PublishConfigFile, SharedSettingsPublishOnlyAsRootsOwnFileSays)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to play a second user";
    // Stands beside the fixture's folder, not in it, so TearDown does not reach it and the test
    // removes it itself at its end.
    const std::filesystem::path etc = folder.string() + "-etc";
    std::filesystem::create_directories(etc);
    // The child has to pass through this folder to read publish.ini, and nobody but root may write
    // to it; setting the mode outright makes that independent of the umask.
    ASSERT_EQ(::chmod(etc.c_str(), 0755), 0);
    const std::string publish = (etc / "publish.ini").string();
    const std::string roots_secret = (etc / "password").string();
    write(roots_secret, "the station's password\n");
    // As the package makes it: root's, readable by the operators' group.
    ASSERT_EQ(::chown(roots_secret.c_str(), 0, kUser), 0);
    ASSERT_EQ(::chmod(roots_secret.c_str(), 0640), 0);
    // A password file that the user could name in settings of their own. Root's publish.ini naming
    // it is still refused, so for that file the password has to be root's too.
    const std::string users_secret = (folder / "own").string();
    write(users_secret, "the user's own secret\n");
    ASSERT_EQ(::chown(users_secret.c_str(), kUser, kUser), 0);
    ASSERT_EQ(::chmod(users_secret.c_str(), 0600), 0);
    // The shared file points elsewhere, as an operator could make it.
    write(ini, "[Publish]\r\nBroker=mqtt://attacker\r\nPassword file=" + roots_secret + "\r\n");
    // The group's write bit is what makes these settings shared. Their broker's name occurs in no
    // expected text, so any use of the section would fail a case.
    ASSERT_EQ(::chmod(ini.c_str(), 0664), 0);
    const std::string section = "[Publish]\r\nBroker=mqtt://plant\r\nPassword file=" + roots_secret + "\r\n";
    const std::string untrusted = "MQTT: publish.ini not root's own";
    const std::string ignored(kSharedSectionIgnored);

    // The functions run in the loop, after the cleanup, not while the table is built. A
    // publish.ini that is absent or names no broker leaves the message about the ignored shared
    // section; one that exists but fails the check of its owner, mode, type or folder gets a
    // message of its own.
    const struct {
        const char* what;
        std::function<void()> make;  // makes publish.ini, or not
        std::string expected;
    } cases[] = {
        {"no publish.ini", [] {}, ignored},
        {"root's publish.ini", [&] { write(publish, section); }, "plant|the station's password"},
        {"root's publish.ini without a broker", [&] { write(publish, "[Publish]\r\nUser=u\r\n"); }, ignored},
        {"naming the user's own password file",
         [&] { write(publish, "[Publish]\r\nBroker=mqtt://plant\r\nPassword file=" + users_secret + "\r\n"); },
         "MQTT: Password file unreadable"},
        {"group-writable",
         [&] {
             // The same text as in the accepted case, so the write bit of the group is all that
             // can make the difference.
             write(publish, section);
             EXPECT_EQ(::chmod(publish.c_str(), 0664), 0);
         },
         untrusted},
        {"an operator's",
         [&] {
             write(publish, section);
             EXPECT_EQ(::chown(publish.c_str(), kUser, kUser), 0);
         },
         untrusted},
        {"a link to root's file",
         [&] {
             // The target is root's own file with a good section, so the refusal is due to the
             // link alone.
             write(publish + ".real", section);
             EXPECT_EQ(::symlink((publish + ".real").c_str(), publish.c_str()), 0);
         },
         untrusted},
        {"in an operator's folder",
         [&] {
             // The file is still root's, but whoever owns a folder can replace the files in it, so
             // the folder's owner counts as well.
             write(publish, section);
             EXPECT_EQ(::chown(etc.c_str(), kUser, kUser), 0);
         },
         untrusted},
        {"a named pipe", [&] { EXPECT_EQ(::mkfifo(publish.c_str(), 0644), 0); }, untrusted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing a link leaves its target, so the ".real" file needs a removal of its own below.
        // The folder must go back to root too, or the case "in an operator's folder" would spoil
        // the one after it.
        std::filesystem::remove(publish);
        std::filesystem::remove(publish + ".real");
        ASSERT_EQ(::chown(etc.c_str(), 0, 0), 0);
        c.make();
        EXPECT_EQ(seen_by(kUser, [&] { return read_publish_config(ini, publish); }), c.expected);
    }
    std::filesystem::remove_all(etc);
}

// Exercises the reader directly, with the size limit and the owners as arguments. Size and file
// type count in every call; the owner, the write bits and the ban on links come in only when
// owners are asked for, as the paired rows for the same file show.
TEST_F(PublishConfigFile, ASmallFileIsReadOnlyWhenItPassesBeforeItIsOpened)
{
    const auto file = [&](const std::string& name, const std::string& text, mode_t mode) {
        const std::string path = (folder / name).string();
        write(path, text);
        ::chmod(path.c_str(), mode);
        return path;
    };
    // The text is 14 bytes long, and the rows with the limits 14 and 13 depend on that.
    const std::string good = file("good", "secret\nsecond\n", 0600);
    const std::string foreign = file("foreign", "theirs\n", 0600);
    const bool can_chown = ::chown(foreign.c_str(), 4242, 4242) == 0;
    // Files made by this process belong to root only when the tests run as root; otherwise the row
    // that accepts root's files alone expects a refusal.
    const bool root = ::geteuid() == 0;
    const std::string link = (folder / "link").string();
    ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);
    // One pipe nobody writes, where an open that waits would hang, and one
    // with a line waiting, which a reader that opened it would take.
    const std::string idle_fifo = (folder / "idle-fifo").string();
    const std::string busy_fifo = (folder / "busy-fifo").string();
    ASSERT_EQ(::mkfifo(idle_fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(busy_fifo.c_str(), 0600), 0);
    const int fifo_writer = ::open(busy_fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo_writer, 0);
    ASSERT_EQ(::write(fifo_writer, "piped\n", 6), 6);

    // An empty optional means two things here: as the owners it asks for no check, as the result
    // it means refused. The latter is not the same as an empty string, which is what an empty but
    // acceptable file gives.
    const std::optional<PasswordFileOwners> any;
    const std::optional<PasswordFileOwners> own = PasswordFileOwners::root_or_user;
    const std::optional<PasswordFileOwners> roots = PasswordFileOwners::root;
    const std::optional<std::string> refused;
    // Some rows create their file while the table is built, and the second "group" row names the
    // file the first one made. Braced initializers are evaluated in order, so that row has to stay
    // below it.
    const struct {
        const char* what;
        std::string path;
        std::size_t max_size;
        std::optional<PasswordFileOwners> owners;
        std::optional<std::string> expected;
    } cases[] = {
        {"a small file, whole", good, 64, own, "secret\nsecond\n"},
        {"a file of exactly the limit", good, 14, own, "secret\nsecond\n"},
        {"a file one byte over the limit", good, 13, own, refused},
        {"an empty file", file("empty", "", 0600), 64, own, ""},
        {"root's own file where only root's will do", good, 64, roots,
         root ? std::optional<std::string>("secret\nsecond\n") : refused},
        {"another user's file", foreign, 64, own, can_chown ? refused : std::optional<std::string>("theirs\n")},
        {"another user's file, no owner asked for", foreign, 64, any, "theirs\n"},
        {"a file the group may write", file("group", "g\n", 0620), 64, own, refused},
        {"a file the group may write, no owner asked for", (folder / "group").string(), 64, any, "g\n"},
        {"a link to a small file, where an owner is asked for", link, 64, own, refused},
        {"a link to a small file, no owner asked for, as a CA file may be", link, 64, any, "secret\nsecond\n"},
        {"a named pipe nobody writes", idle_fifo, 64, any, refused},
        {"a named pipe with a line waiting", busy_fifo, 64, any, refused},
        {"a folder", folder.string(), 64, any, refused},
        {"a device that reads as empty", "/dev/null", 64, any, refused},
        {"no file", (folder / "none").string(), 64, any, refused},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_small_file(c.path, c.max_size, c.owners), c.expected) << c.what;
    ::close(fifo_writer);
}

// A terminal's name in settings must never reach its driver: opened by a
// session leader without a terminal, a terminal becomes the session's
// controlling one, and the program then counts its own scale's port as
// busy and dies of SIGHUP when that terminal hangs up.
TEST_F(PublishConfigFile, ATerminalNamedInSettingsNeverBecomesTheControllingTerminal)
{
    // O_NOCTTY keeps the test's own process from taking on the terminal it makes. The other end
    // cannot be opened until grantpt and unlockpt have been called, and a terminal that refuses to
    // open would prove nothing about the reader.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // ptsname returns a buffer that a later call may overwrite, so the name is copied at once.
    const std::string terminal = ::ptsname(master);
    write(ini, "[Publish]\r\nBroker=mqtt://b\r\nPassword file=" + terminal + "\r\n");
    const struct {
        const char* what;
        std::function<std::string()> read;
        const char* expected;
    } readers[] = {
        {"as the password file", [&] { return read_publish_config(ini).error; }, "MQTT: Password file unreadable"},
        {"as any small file",
         [&] { return std::string(read_small_file(terminal, 4096, std::nullopt) ? "read" : "refused"); },
         "refused"},
    };
    for (const auto& reader : readers) {
        // In a child of its own: only a session leader without a terminal
        // takes one on by opening it.
        const std::string seen = in_child([&] {
            // setsid fails for the leader of a process group, which a freshly forked child is not.
            // The new session starts without a controlling terminal, the state in which opening
            // one could attach it.
            if (::setsid() < 0)
                return std::string("no session of its own");
            const std::string result = reader.read();
            // "/dev/tty" stands for the controlling terminal of the calling process, and opening
            // it fails when there is none. Success therefore means that the reader has taken one
            // on, and the text added below makes the comparison fail even if the reader reported a
            // refusal.
            const int controlling = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
            if (controlling < 0)
                return result;
            ::close(controlling);
            return result + ", with a controlling terminal";
        });
        EXPECT_EQ(seen, reader.expected) << reader.what;
    }
    ::close(master);
}

TEST_F(PublishConfigFile, TheCaFileIsARegularFile)
{
    // Nobody writes to this pipe, so a reader that opened it in the ordinary way would wait there
    // and hang the test.
    const std::string fifo = (folder / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string ca = (folder / "ca.pem").string();
    write(ca, "a CA\n");
    const std::string link = (folder / "ca-link.pem").string();
    ASSERT_EQ(::symlink(ca.c_str(), link.c_str()), 0);
    const std::string unusable = "MQTT: CA file unreadable";
    // The settings keep the path and not the contents, and keep it as written: a link stays the
    // link's own name and is not resolved to its target. Unlike a password file, a CA file may be
    // reached through a link.
    const struct {
        const char* what;
        std::string path;
        std::string expected;  // the CA file, or the error text
    } cases[] = {
        {"a file", ca, ca},
        {"a link to a file, as in /etc/ssl/certs", link, link},
        {"no file", (folder / "none").string(), unusable},
        {"a named pipe", fifo, unusable},
        {"a device", "/dev/zero", unusable},
        {"a folder", folder.string(), unusable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write(ini, "[Publish]\r\nBroker=mqtts://b\r\nCA file=" + c.path + "\r\n");
        const PublishConfig config = read_publish_config(ini);
        ASSERT_TRUE(config.enabled);
        EXPECT_EQ(config.error.empty() ? config.settings.ca_file : config.error, c.expected);
    }
}
#endif

TEST(PublishMessages, WeightAsTheBoxShowsItAndAsAValue)
{
    // 2026-12-16T08:30:00.123Z
    const auto time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797409800123LL));
    // The sign is held apart from the amount, which is why a zero can still be sent as -0.0. The
    // "text" is passed on as given, with its comma or its exponent, while "weight" always has a
    // dot and all its digits: "1.6777E7" goes with 16777215.0.
    const struct {
        PublishedReading reading;
        std::uint64_t seq;
        const char* json;
    } cases[] = {
        {{true, 1234, "-1234,0", time},
         17,
         R"({"weight": -1234.0, "text": "-1234,0", "unit": "kg", "time": "2026-12-16T08:30:00.123Z", "seq": 17})"},
        {{false, 16777215, "1.6777E7", time},
         1,
         R"({"weight": 16777215.0, "text": "1.6777E7", "unit": "kg", "time": "2026-12-16T08:30:00.123Z", "seq": 1})"},
        {{true, 0, "-0.0", time},
         2,
         R"({"weight": -0.0, "text": "-0.0", "unit": "kg", "time": "2026-12-16T08:30:00.123Z", "seq": 2})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(weight_message(c.reading, c.seq), c.json);
}

TEST(PublishMessages, StateAndTextsAreValidJson)
{
    EXPECT_EQ(state_message("COM3", true), R"({"online": true, "port": "COM3", "open": true})");
    EXPECT_EQ(state_message("/dev/ttyUSB0", false), R"({"online": true, "port": "/dev/ttyUSB0", "open": false})");
    EXPECT_EQ(offline_message(), R"({"online": false})");
    const struct {
        const char* text;
        const char* json;
    } cases[] = {
        {"COM3", R"("COM3")"},
        {"a\"b", R"("a\"b")"},
        {"C:\\port", R"("C:\\port")"},
        {"tab\there", R"("tab\u0009here")"},
        {"\x01", R"("\u0001")"},
        {"12\xD9\xAB"
         "5",
         "\"12\xD9\xAB"
         "5\""},  // an Arabic decimal separator, UTF-8 as it stands
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_string(c.text), c.json) << c.text;
}

TEST(PublishMessages, TimeIsUtcWithMilliseconds)
{
    // Times before 1970 have to round down to the second: -1 ms is 23:59:59 and 999 ms of the day
    // before, where rounding towards zero would leave a negative fraction. The third row falls on
    // the leap day of a century year that has one.
    const struct {
        long long ms;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1797409800123LL, "2026-12-16T08:30:00.123Z"},
        {951782400999LL, "2000-02-29T00:00:00.999Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utc_time_text(std::chrono::system_clock::time_point(std::chrono::milliseconds(c.ms))), c.text);
}

TEST(WeightPacer, SendsChangesAndARepeatEveryFiveSeconds)
{
    WeightPacer pacer;
    const auto t0 = WeightPacer::Clock::time_point(100s);
    // All steps go through one pacer, so their order matters. After "1.0" is sent at 999 ms, the
    // same text is not due at 5998 ms, 4999 ms later, but is at 5999 ms, exactly five seconds
    // later. A change is due at once and restarts the count: "-1.0" at 6665 ms comes again at
    // 11665 ms.
    const struct {
        std::chrono::milliseconds at;
        const char* text;
        bool due;
    } steps[] = {
        {0ms, "1.0", true},       {333ms, "1.0", false},   {666ms, "2.0", true},   {999ms, "1.0", true},
        {5998ms, "1.0", false},   {5999ms, "1.0", true},   {6332ms, "1.0", false}, {6665ms, "-1.0", true},
        {11664ms, "-1.0", false}, {11665ms, "-1.0", true},
    };
    for (const auto& s : steps)
        EXPECT_EQ(pacer.due(s.text, t0 + s.at), s.due) << s.at.count() << " ms, " << s.text;
}

TEST(RetryDelay, DoublesFromOneSecondToThirtyAndStartsOverAfterAConnection)
{
    RetryDelay delay;
    // After 16 s doubling would give 32 s, which is cut to 30 s and stays there. A connection
    // brings the next pause back to 1 s and the doubling starts over from it; two connections in a
    // row give 1 s twice.
    const struct {
        bool connected_before;  // a connection was made since the last pause
        std::chrono::seconds pause;
    } steps[] = {
        {false, 1s},  {false, 2s}, {false, 4s}, {false, 8s}, {false, 16s}, {false, 30s},
        {false, 30s}, {true, 1s},  {false, 2s}, {true, 1s},  {true, 1s},   {false, 2s},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        // The connection is reported before the pause is asked for, because next() both returns a
        // pause and moves on to the following one.
        if (steps[i].connected_before)
            delay.connected();
        EXPECT_EQ(delay.next(), steps[i].pause) << "pause " << i + 1;
    }
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// The port against a pseudo-terminal: the slave is a real tty, the master
// plays the scale, and closing the master is what an unplugged adapter looks
// like. The test thread plays the UI thread and runs the posted notifications.

#include "eventually.h"
#include "manual_dispatcher.h"
#include "serial/serial_faults.h"
#include "serial/serial_port.h"
#include "serial/tty_device.h"
#include "serial/uucp_lock.h"
#include "platform/system_error.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/sysmacros.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Long enough never to be hit on a loaded machine; only a fault waits it out.
constexpr auto patience = 10s;
// How long to watch for something that must not happen.
constexpr auto quiet_spell = 200ms;

struct Recorder {
    std::vector<int> counts;
    std::vector<std::exception_ptr> errors;

    // also: what the handler does besides recording, as the window reads.
    SerialPort::Events events(std::function<void(int)> also = nullptr)
    {
        return {[this, also](int count) {
                    counts.push_back(count);
                    if (also)
                        also(count);
                },
                [this](std::exception_ptr e) { errors.push_back(std::move(e)); }};
    }
};

std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

// The text of an open that the system refused with code.
std::string cannot_open_text(const std::string& name, int code)
{
    return "Can't open specified device " + name + " (Error " + std::to_string(code) + ", " +
        system_error_text(code) + ")";
}

std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether a lock file holds the terminal at path, as the port looks.
bool lock_file_holds(const std::string& path)
{
    const UniqueFd found = find_terminal(path);
    return found && uucp_locked(found.get());
}

// A lock folder of the test's own, so that no test writes into /run/lock.
class ScratchLockFolder {
public:
    ScratchLockFolder()
    {
        char pattern[] = "/tmp/serial-locks-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (!made)
            throw std::runtime_error("no scratch lock folder");
        path = made;
        set_uucp_lock_folder(path);
    }
    ~ScratchLockFolder()
    {
        set_uucp_lock_folder("/run/lock");
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ScratchLockFolder(const ScratchLockFolder&) = delete;
    ScratchLockFolder& operator=(const ScratchLockFolder&) = delete;

    std::string path;
};

class PtyPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[256] = {};
        ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        path_ = name;
        port_.params.DeviceName = path_;
        lock_file_ = locks_.path + "/LCK.." + path_.substr(path_.rfind('/') + 1);
    }

    void TearDown() override
    {
        port_.close();
        close_master();
        if (slave_ >= 0)
            ::close(slave_);
    }

    void close_master()
    {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }

    void send(const std::string& data)
    {
        ASSERT_EQ(::write(master_, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    }

    // What the port sent, up to n bytes.
    std::string received_by_master(std::size_t n)
    {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 100) == 1) {
                char buffer[64];
                const auto r = ::read(master_, buffer, std::min(sizeof buffer, n - got.size()));
                if (r > 0)
                    got.append(buffer, static_cast<std::size_t>(r));
            }
        }
        return got;
    }

    bool wait_for_input(SerialPort& port, int n)
    {
        return eventually([&] { return port.input_count() >= n; }, patience, 1ms);
    }

    std::string read_all(SerialPort& port)
    {
        std::uint8_t buffer[64];
        const int n = port.read(buffer, sizeof buffer);
        return std::string(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(n));
    }

    // Opens the port with what its notifications bring recorded in record_.
    void open_recorded(std::function<void(int)> also = nullptr)
    {
        port_.set_events(record_.events(std::move(also)));
        port_.open();
    }

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    ScratchLockFolder locks_;
    std::string lock_file_;  // what programs that use lock files look for
    Recorder record_;
    ManualDispatcher ui_;  // outlives every port below
    SerialPort port_{ui_.dispatcher()};
};

std::string open_error(SerialPort& port)
{
    try {
        port.open();
    } catch (const SerialError& e) {
        return e.what();
    }
    return "opened";
}

TEST_F(PtyPort, OpensAndCloses)
{
    EXPECT_FALSE(port_.connected());
    port_.open();
    EXPECT_TRUE(port_.connected());
    port_.close();
    EXPECT_FALSE(port_.connected());
    port_.close();
    EXPECT_FALSE(port_.connected());
    port_.open();
    EXPECT_TRUE(port_.connected());
}

TEST_F(PtyPort, OpenFailuresNameTheDeviceAndLeaveThePortClosed)
{
    char file_template[] = "/tmp/serial-linux-XXXXXX";
    const int file = ::mkstemp(file_template);
    ASSERT_GE(file, 0);
    ::close(file);
    const std::string file_name = file_template;

    struct Case {
        std::string name;
        std::string text;
    };
    const Case cases[] = {
        {"/dev/no-such-serial-port", "Specified device not found (/dev/no-such-serial-port)."},
        {"no-such-serial-port", "Specified device not found (no-such-serial-port)."},
        {"/nonexistent/port%d", "Specified device not found (/nonexistent/port0)."},
        {file_name, cannot_open_text(file_name, ENOTTY)},
        {"/tmp", cannot_open_text("/tmp", EISDIR)},
    };
    for (const auto& c : cases) {
        SerialPort port(ui_.dispatcher());
        port.params.DeviceName = c.name;
        EXPECT_EQ(open_error(port), c.text);
        EXPECT_FALSE(port.connected());
    }
    // The failed open of the file let go of its lock.
    const int again = ::open(file_name.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(again, 0);
    EXPECT_EQ(::flock(again, LOCK_EX | LOCK_NB), 0);
    ::close(again);
    ::unlink(file_name.c_str());
}

// Sees every open of one file or device node, of whatever kind.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd_ < 0 || ::inotify_add_watch(fd_, path.c_str(), IN_OPEN) < 0)
            throw std::runtime_error("cannot watch " + path);
    }
    ~OpenWatch() { ::close(fd_); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // Opens since the last call. Events are queued before open() returns.
    int opens()
    {
        int n = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                n += (event->mask & IN_OPEN) != 0 ? 1 : 0;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return n;
    }

private:
    int fd_;
};

// Names that lead to no terminal, as a shared settings file with "Auto open"
// can hand them to a program running as root: none of them may be opened at
// all (for a device, the open alone can be what acts), and each fails as a
// port that cannot be opened.
TEST(HostilePortNames, AreRefusedWithoutBeingOpened)
{
    char folder_template[] = "/tmp/serial-hostile-XXXXXX";
    ASSERT_NE(::mkdtemp(folder_template), nullptr);
    const std::string folder = folder_template;
    const std::string file = folder + "/passwd";
    std::ofstream(file) << "root:x:0:0:root:/root:/bin/bash\n";
    const std::string fifo = folder + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A device node of our own for /dev/null, so that no other process's
    // opens of the real one count.
    const std::string null_node = folder + "/null";
    ASSERT_EQ(::mknod(null_node.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
    const std::string link = folder + "/ttyS0";
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);

    const struct {
        std::string name;  // as the settings file holds it
        std::string watched;  // what it leads to
        int code;
    } cases[] = {
        {file, file, ENOTTY},      {"../.." + file, file, ENOTTY},  // under /dev/, climbing out
        {link, file, ENOTTY},      {fifo, fifo, ENOTTY},           {null_node, null_node, ENOTTY},
        {"/dev/null", "", ENOTTY}, {"null", "", ENOTTY},           {"/dev/zero", "", ENOTTY},
        {folder, "", EISDIR},
    };
    ManualDispatcher ui;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<OpenWatch> watch;
        if (!c.watched.empty())
            watch.emplace(c.watched);
        EXPECT_FALSE(probe_exclusive_open(c.name));
        SerialPort port(ui.dispatcher());
        port.params.DeviceName = c.name;
        EXPECT_EQ(open_error(port), cannot_open_text(c.name, c.code));
        EXPECT_FALSE(port.connected());
        if (watch) {
            EXPECT_EQ(watch->opens(), 0) << "opened";
        }
    }
    EXPECT_EQ(file_text(file), "root:x:0:0:root:/root:/bin/bash\n");
    std::filesystem::remove_all(folder);
}

TEST_F(PtyPort, PercentDIsReplacedAtOpen)
{
    const std::string link = "/tmp/serial-linux-" + std::to_string(::getpid()) + "-";
    ASSERT_EQ(::symlink(path_.c_str(), (link + "0").c_str()), 0);
    port_.params.DeviceName = link + "%d";
    port_.open();
    EXPECT_TRUE(port_.connected());
    // The probe takes the text as it stands.
    EXPECT_FALSE(probe_exclusive_open(link + "%d"));
    port_.close();
    ::unlink((link + "0").c_str());
}

TEST_F(PtyPort, NoSharingWhileOpen)
{
    EXPECT_TRUE(probe_exclusive_open(path_));
    EXPECT_TRUE(probe_exclusive_open(path_)) << "the probe must release the device";

    port_.open();
    EXPECT_FALSE(probe_exclusive_open(path_));

    SerialPort second(ui_.dispatcher());
    second.params.DeviceName = path_;
    try {
        second.open();
        ADD_FAILURE() << "a second open succeeded";
    } catch (const SerialError& e) {
        // Held by flock (even for root), or by TIOCEXCL for other users.
        EXPECT_TRUE(e.code() == EWOULDBLOCK || e.code() == EBUSY) << e.code();
        EXPECT_EQ(std::string(e.what()), cannot_open_text(path_, e.code()));
    }
    EXPECT_FALSE(second.connected());

    port_.close();
    EXPECT_TRUE(probe_exclusive_open(path_));
    second.open();
    EXPECT_TRUE(second.connected());
}

TEST_F(PtyPort, AHoldWithTiocexclAloneIsBusyAndSurvivesTheProbe)
{
    // Another program that marks the port exclusive and takes no flock. Root
    // gets past the mark (as CI runs): the probe must see it and leave it.
    ASSERT_EQ(::ioctl(slave_, TIOCEXCL), 0);
    EXPECT_FALSE(probe_exclusive_open(path_));
    int exclusive = 0;
    ASSERT_EQ(::ioctl(slave_, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1) << "the probe cleared another program's exclusive mode";

    EXPECT_EQ(open_error(port_), cannot_open_text(path_, EBUSY));
    EXPECT_FALSE(port_.connected());
    ASSERT_EQ(::ioctl(slave_, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1) << "the failed open cleared another program's exclusive mode";

    // Once the other program lets go, the port is free.
    ASSERT_EQ(::ioctl(slave_, TIOCNXCL), 0);
    EXPECT_TRUE(probe_exclusive_open(path_));
    port_.open();
    EXPECT_TRUE(port_.connected());
}

TEST_F(PtyPort, ATerminalThatIsSomeSessionsIsBusy)
{
    // A shell's terminal, as another operator's /dev/pts/N would be: a child
    // in a session of its own takes the pty as its controlling terminal.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const char taken = ::setsid() >= 0 && ::ioctl(slave_, TIOCSCTTY, 0) == 0 ? 'y' : 'n';
        if (::write(ready[1], &taken, 1) != 1)
            ::_exit(1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char taken = 0;
    ASSERT_EQ(::read(ready[0], &taken, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(taken, 'y');
    EXPECT_EQ(open_error(port_), cannot_open_text(path_, EBUSY));
    EXPECT_FALSE(port_.connected());

    // Once its session has ended, the line is free.
    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    port_.open();
    EXPECT_TRUE(port_.connected());
}

// A process that stays alive until the guard goes, then is gone for sure.
class OtherProcess {
public:
    OtherProcess()
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            for (;;)
                ::pause();
        }
    }
    ~OtherProcess() { end(); }
    OtherProcess(const OtherProcess&) = delete;
    OtherProcess& operator=(const OtherProcess&) = delete;

    pid_t pid() const { return pid_; }
    void end()
    {
        if (running_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            running_ = false;
        }
    }

private:
    pid_t pid_ = -1;
    bool running_ = true;
};

std::string lock_text(pid_t pid)
{
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

TEST_F(PtyPort, ALockFileOfALiveProcessMakesThePortBusy)
{
    OtherProcess other;
    ASSERT_GT(other.pid(), 0);
    const int pid = static_cast<int>(other.pid());
    const struct {
        const char* form;
        std::string text;
    } cases[] = {
        {"ten characters and a newline", lock_text(other.pid())},
        {"digits alone", std::to_string(pid)},
        {"four bytes of an int", std::string(reinterpret_cast<const char*>(&pid), sizeof pid)},
        {"no process id: being written", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        std::ofstream(lock_file_, std::ios::binary | std::ios::trunc) << c.text;
        EXPECT_FALSE(probe_exclusive_open(path_));
        EXPECT_EQ(open_error(port_), cannot_open_text(path_, EBUSY));
        EXPECT_FALSE(port_.connected());
        EXPECT_EQ(file_text(lock_file_), c.text) << "another program's lock is left alone";
    }
}

TEST_F(PtyPort, WhileWeHoldThePortOurLockFileSaysSo)
{
    port_.open();
    ASSERT_TRUE(port_.connected());
    EXPECT_FALSE(port_.lock_file_missing());
    EXPECT_EQ(file_text(lock_file_), lock_text(::getpid()));
    struct stat info {};
    ASSERT_EQ(::stat(lock_file_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u) << "other programs read it";
    EXPECT_TRUE(lock_file_holds(path_));
    EXPECT_FALSE(probe_exclusive_open(path_));

    port_.close();
    EXPECT_FALSE(std::filesystem::exists(lock_file_));
    // Nothing else of ours is left in the lock folder.
    EXPECT_TRUE(std::filesystem::is_empty(locks_.path));
    EXPECT_TRUE(probe_exclusive_open(path_));
}

TEST_F(PtyPort, AStaleLockFileIsTakenOver)
{
    OtherProcess gone;
    gone.end();
    const struct {
        const char* form;
        std::string text;
        time_t stamped;  // seconds from now; 0 leaves the time of writing
    } cases[] = {
        {"a process that ended", lock_text(gone.pid()), 0},
        // An earlier process with the id we have now, as after a restart.
        {"our own id, not held by us", lock_text(::getpid()), 0},
        {"no process id, a minute old", "", -60},
        // Not one being written now: a clock set back, or a file copied in.
        {"no process id, stamped a day ahead", "", 86400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        std::ofstream(lock_file_, std::ios::binary | std::ios::trunc) << c.text;
        if (c.stamped != 0) {
            const timeval stamp[2] = {{::time(nullptr) + c.stamped, 0}, {::time(nullptr) + c.stamped, 0}};
            ASSERT_EQ(::utimes(lock_file_.c_str(), stamp), 0);
        }
        EXPECT_FALSE(lock_file_holds(path_));
        EXPECT_TRUE(probe_exclusive_open(path_));
        port_.open();
        ASSERT_TRUE(port_.connected());
        EXPECT_EQ(file_text(lock_file_), lock_text(::getpid()));
        port_.close();
        EXPECT_FALSE(std::filesystem::exists(lock_file_));
    }
}

// Another program judges the same stale lock as we do and puts its own in
// its place just before we remove it: ours must not remove theirs.
TEST_F(PtyPort, ACompetitorsFreshLockIsNotRemovedInTheTakeOver)
{
    OtherProcess gone;
    gone.end();
    OtherProcess competitor;
    std::ofstream(lock_file_, std::ios::binary | std::ios::trunc) << lock_text(gone.pid());
    int judged_stale = 0;
    set_stale_lock_hook([&](const std::string& lock) {
        if (++judged_stale > 1)
            return;
        // Written whole beside it and renamed into place, as we do: a new file.
        const std::string fresh = lock + ".competitor";
        std::ofstream(fresh, std::ios::binary | std::ios::trunc) << lock_text(competitor.pid());
        ::rename(fresh.c_str(), lock.c_str());
    });
    const std::string error = open_error(port_);
    set_stale_lock_hook(nullptr);

    EXPECT_EQ(judged_stale, 1);
    EXPECT_EQ(error, cannot_open_text(path_, EBUSY)) << "the competitor holds the port now";
    EXPECT_EQ(file_text(lock_file_), lock_text(competitor.pid())) << "the competitor's lock was removed";
}

// A link to the port that is re-pointed between the look at the port and its
// lock: the lock still names the device found, which is the one opened, or
// other programs would find the port we hold free, and another one locked.
TEST_F(PtyPort, TheLockNamesTheDeviceFoundNotWhereItsLinkLeadsNow)
{
    int other_master = -1;
    int other_slave = -1;
    char other_name[256] = {};
    ASSERT_EQ(openpty(&other_master, &other_slave, other_name, nullptr, nullptr), 0);
    const std::string other = other_name;
    const std::string other_lock = locks_.path + "/LCK.." + other.substr(other.rfind('/') + 1);
    const std::string link = locks_.path + "/port";
    ASSERT_EQ(::symlink(path_.c_str(), link.c_str()), 0);
    const UniqueFd found = find_terminal(link);
    ASSERT_TRUE(found) << std::strerror(errno);
    ASSERT_EQ(::unlink(link.c_str()), 0);
    ASSERT_EQ(::symlink(other.c_str(), link.c_str()), 0);

    EXPECT_EQ(uucp_lock_path(found.get()), lock_file_);
    UucpLock lock;
    EXPECT_TRUE(lock.acquire(found.get()));
    EXPECT_TRUE(lock.held());
    EXPECT_EQ(file_text(lock_file_), lock_text(::getpid()));
    EXPECT_FALSE(std::filesystem::exists(other_lock)) << "the lock names the device the link leads to now";
    EXPECT_TRUE(uucp_locked(found.get()));
    lock.release();
    EXPECT_FALSE(std::filesystem::exists(lock_file_));
    ::close(other_master);
    ::close(other_slave);
}

TEST_F(PtyPort, WithoutALockFolderWeMayWriteThePortOpensWithoutALock)
{
    // A file where the folder should be: even root cannot write in it.
    const std::string not_a_folder = locks_.path + "/not-a-folder";
    std::ofstream(not_a_folder) << "x";
    set_uucp_lock_folder(not_a_folder);
    EXPECT_TRUE(probe_exclusive_open(path_));
    port_.open();
    EXPECT_TRUE(port_.connected());
    EXPECT_TRUE(port_.lock_file_missing()) << "the window says so";
    port_.close();
    EXPECT_FALSE(port_.lock_file_missing());
    EXPECT_EQ(file_text(not_a_folder), "x");
    EXPECT_TRUE(probe_exclusive_open(path_));
}

// What open_port printed, run as another user through setpriv.
std::string open_port_as(uid_t uid, gid_t gid, gid_t extra_group, const std::string& lock_folder,
                         const std::string& port)
{
    const std::string reuid = "--reuid=" + std::to_string(uid);
    const std::string regid = "--regid=" + std::to_string(gid);
    const std::string groups = "--groups=" + std::to_string(extra_group);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        ::execlp("setpriv", "setpriv", reuid.c_str(), regid.c_str(), groups.c_str(), OPEN_PORT_COMMAND,
                 lock_folder.c_str(), port.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string output;
    char buffer[256];
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(got));
    ::close(out[0]);
    ::waitpid(child, nullptr, 0);
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

// Lock folders as an operator meets them who is not root (root may remove
// any file): where no lock file can be written, the port opens and says so.
TEST_F(PtyPort, WhereAnOperatorCannotWriteALockFileThePortSaysSo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as two other users needs root";
    constexpr uid_t kOperator = 61002;
    constexpr uid_t kOtherOperator = 61001;
    constexpr gid_t kGroup = 61002;
    constexpr gid_t kDialout = 61003;
    ASSERT_EQ(::chmod(path_.c_str(), 0666), 0) << "the operator's own port";
    ASSERT_EQ(::chmod(locks_.path.c_str(), 0755), 0);
    OtherProcess gone;
    gone.end();

    const struct {
        const char* situation;
        mode_t folder_mode;
        bool others_stale_lock;
        const char* outcome;
    } cases[] = {
        {"a lock folder for all", 01777, false, "opened with a lock file"},
        // Sticky, as /run/lock is: only its owner may remove it.
        {"a stale lock of another operator in it", 01777, true, "opened without a lock file"},
        {"a lock folder only root may write in", 0755, false, "opened without a lock file"},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        const std::string folder = locks_.path + "/" + std::to_string(++round);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
        const std::string lock = folder + lock_file_.substr(lock_file_.rfind('/'));
        if (c.others_stale_lock) {
            std::ofstream(lock, std::ios::binary) << lock_text(gone.pid());
            ASSERT_EQ(::chown(lock.c_str(), kOtherOperator, kOtherOperator), 0);
        }
        EXPECT_EQ(open_port_as(kOperator, kGroup, kDialout, folder, path_), c.outcome);
        if (c.others_stale_lock) {
            EXPECT_EQ(file_text(lock), lock_text(gone.pid())) << "another user's file, left as it was";
        } else {
            EXPECT_FALSE(std::filesystem::exists(lock)) << "our lock is gone with the port";
        }
        // Nothing of ours is left behind, a half-made lock least of all.
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            EXPECT_EQ(entry.path().string(), lock);
    }
}

TEST(Probe, FailsForAMissingDevice)
{
    EXPECT_FALSE(probe_exclusive_open("/dev/no-such-serial-port"));
    EXPECT_FALSE(probe_exclusive_open("no-such-serial-port"));
    EXPECT_FALSE(probe_exclusive_open("COM%d"));
}

TEST_F(PtyPort, ClosedPortDoesNothing)
{
    for (int round = 0; round < 2; ++round) {
        std::uint8_t buffer[4] = {};
        EXPECT_EQ(port_.read(buffer, 4), 0);
        EXPECT_FALSE(port_.write_byte(0x47));
        EXPECT_NO_THROW(port_.purge());
        EXPECT_EQ(port_.input_count(), 0);
        // Second round: after an open and a close.
        port_.open();
        port_.close();
    }
    pollfd p{master_, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "nothing may reach the line";
}

TEST_F(PtyPort, BytesPassBothWaysUnchanged)
{
    port_.open();
    // Control characters, CR/LF, XON/XOFF, NUL and high bytes: a raw line.
    const std::string in = bytes({'G', 'W', 0x2D, 0x0D, 0x0A, 0x03, 0x11, 0x13, 0x00, 0xFF, 0x7F});
    send(in);
    ASSERT_TRUE(wait_for_input(port_, static_cast<int>(in.size())));
    EXPECT_EQ(port_.input_count(), static_cast<int>(in.size()));
    EXPECT_EQ(read_all(port_), in);
    EXPECT_EQ(read_all(port_), "") << "a read returns at once when nothing waits";

    const std::string out = bytes({0x54, 0x0D, 0x0A, 0x00, 0xFF, 0x5A});
    for (char c : out)
        EXPECT_TRUE(port_.write_byte(static_cast<std::uint8_t>(c)));
    EXPECT_EQ(received_by_master(out.size()), out);
}

TEST_F(PtyPort, ReadTakesNoMoreThanAsked)
{
    port_.open();
    send("GW+abc");
    ASSERT_TRUE(wait_for_input(port_, 6));
    std::uint8_t buffer[8] = {};
    EXPECT_EQ(port_.read(buffer, 2), 2);
    EXPECT_EQ(buffer[0], 'G');
    EXPECT_EQ(buffer[2], 0);
    EXPECT_EQ(port_.input_count(), 4);
}

TEST_F(PtyPort, AWriteThatCannotCompleteGivesUpAfterASecond)
{
    port_.open();
    // Output suspended, as by a flow-control stop: the byte can never leave.
    ASSERT_EQ(::tcflow(slave_, TCOOFF), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(port_.write_byte(0x47));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 1000ms);
    EXPECT_LT(took, 3000ms) << "the limit is one second, not more";

    // The line moves again: the next byte goes, the abandoned one never went.
    ASSERT_EQ(::tcflow(slave_, TCOON), 0);
    EXPECT_TRUE(port_.write_byte(0x5A));
    EXPECT_EQ(received_by_master(1), "Z");
    pollfd more{master_, POLLIN, 0};
    EXPECT_EQ(::poll(&more, 1, static_cast<int>(quiet_spell.count())), 0);
}

TEST_F(PtyPort, PurgeDropsWaitingInput)
{
    port_.open();
    send("stale");
    ASSERT_TRUE(wait_for_input(port_, 5));
    port_.purge();
    EXPECT_EQ(port_.input_count(), 0);
    EXPECT_EQ(read_all(port_), "");
}

TEST_F(PtyPort, ArrivingBytesBringOneNotificationAtATime)
{
    std::string seen;
    open_recorded([&](int) { seen += read_all(port_); });

    send("GW+");
    ASSERT_TRUE(ui_.wait_for(1));
    send("abc");
    ASSERT_TRUE(wait_for_input(port_, 6));
    std::this_thread::sleep_for(quiet_spell);
    EXPECT_EQ(ui_.size(), 1u) << "the watcher posted again before the first notification ran";
    EXPECT_TRUE(record_.counts.empty()) << "handlers run only inside the posted callable";

    ui_.run_one();
    ASSERT_EQ(record_.counts, std::vector<int>{6});
    EXPECT_EQ(seen, "GW+abc");

    // Released: the next bytes bring the next notification.
    ui_.run_until_quiet(quiet_spell);
    send("Z");
    ASSERT_TRUE(ui_.wait_for(1));
    ASSERT_TRUE(wait_for_input(port_, 1));
    ui_.run_until_quiet(quiet_spell);
    EXPECT_EQ(record_.counts, (std::vector<int>{6, 1}));
    EXPECT_EQ(seen, "GW+abcZ");
    EXPECT_TRUE(record_.errors.empty());
}

TEST_F(PtyPort, UnreadBytesBringNoFurtherNotifications)
{
    open_recorded();

    send("GW+abc");
    ASSERT_TRUE(ui_.wait_for(1));
    ASSERT_TRUE(wait_for_input(port_, 6));
    // The handler leaves the bytes waiting; only new arrivals may notify again.
    EXPECT_LT(ui_.run_until_quiet(quiet_spell), 50);
    EXPECT_EQ(ui_.size(), 0u);
    EXPECT_EQ(port_.input_count(), 6);
    ASSERT_FALSE(record_.counts.empty());
    EXPECT_EQ(record_.counts.back(), 6);

    send("!");
    ASSERT_TRUE(ui_.wait_for(1));
    ASSERT_TRUE(wait_for_input(port_, 7));
    ui_.run_until_quiet(quiet_spell);
    EXPECT_EQ(record_.counts.back(), 7);
}

TEST_F(PtyPort, HandlerErrorsGoToTheErrorEventAndWatchingGoesOn)
{
    const auto fail = [&](int) {
        port_.purge();
        throw std::runtime_error("handler failed");
    };
    open_recorded(fail);

    send("GW");
    ASSERT_TRUE(ui_.wait_for(1));
    ASSERT_TRUE(wait_for_input(port_, 2));
    ui_.run_until_quiet(quiet_spell);
    ASSERT_EQ(record_.errors.size(), 1u);
    try {
        std::rethrow_exception(record_.errors[0]);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "handler failed");
    }

    // Without an error handler the error is dropped, and watching still goes on.
    port_.set_events({record_.events(fail).rx_char, nullptr});
    send("GW");
    ASSERT_TRUE(ui_.wait_for(1));
    ASSERT_TRUE(wait_for_input(port_, 2));
    ui_.run_until_quiet(quiet_spell);
    EXPECT_EQ(record_.counts, (std::vector<int>{2, 2}));
    EXPECT_EQ(record_.errors.size(), 1u);
}

TEST_F(PtyPort, HangUpIsReportedOnceAndWatchingStops)
{
    open_recorded();

    close_master();
    ASSERT_TRUE(ui_.wait_for(1));
    ui_.run_until_quiet(quiet_spell);
    EXPECT_EQ(ui_.size(), 0u);
    ASSERT_EQ(record_.errors.size(), 1u);
    try {
        std::rethrow_exception(record_.errors[0]);
    } catch (const SerialError& e) {
        EXPECT_EQ(std::string(e.what()), "Read error (" + std::to_string(EIO) + "), " + system_error_text(EIO));
        EXPECT_EQ(e.code(), EIO);
        EXPECT_TRUE(e.device_lost());
    }
    EXPECT_TRUE(record_.counts.empty());

    // The port stays open until closed, and its writes now fail as device lost.
    EXPECT_TRUE(port_.connected());
    try {
        port_.write_byte(0x47);
        ADD_FAILURE() << "a write to a hung-up device succeeded";
    } catch (const SerialError& e) {
        EXPECT_EQ(std::string(e.what()), "Write error (" + std::to_string(EIO) + "), " + system_error_text(EIO));
        EXPECT_TRUE(e.device_lost());
    }
    port_.close();
    EXPECT_FALSE(port_.connected());
}

TEST_F(PtyPort, AWatchThatFailsForAnyReasonIsReportedOnceAsDeviceLost)
{
    // Whatever the wait fails with, nothing watches the port afterwards: the
    // window must hear of it as of a lost device, or it stays "OPEN" with no
    // reading ever shown again.
    for (const int code : {EBADF, EINVAL, ENOMEM, EIO}) {
        SCOPED_TRACE(code);
        record_ = {};
        inject_fault(FaultPoint::watch_wait, code);
        open_recorded();
        ASSERT_TRUE(ui_.wait_for(1));
        ui_.run_until_quiet(quiet_spell);
        ASSERT_EQ(record_.errors.size(), 1u);
        try {
            std::rethrow_exception(record_.errors[0]);
        } catch (const SerialError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Read error (" + std::to_string(code) + "), " + system_error_text(code));
            EXPECT_EQ(e.code(), code);
            EXPECT_TRUE(e.device_lost());
        }
        send("GW");
        ASSERT_TRUE(wait_for_input(port_, 2));
        EXPECT_FALSE(ui_.wait_for(1, quiet_spell)) << "nothing watches the port any more";
        EXPECT_TRUE(record_.counts.empty());

        // A new open watches again.
        port_.close();
        ::tcflush(slave_, TCIOFLUSH);
        port_.open();
        send("GW+");
        ASSERT_TRUE(ui_.wait_for(1));
        ui_.run_until_quiet(quiet_spell);
        EXPECT_EQ(record_.counts, std::vector<int>{3});
        EXPECT_EQ(record_.errors.size(), 1u);
        port_.close();
        ::tcflush(slave_, TCIOFLUSH);
    }
}

TEST_F(PtyPort, NotificationQueuedAtCloseDoesNothing)
{
    open_recorded();
    send("GW+abc");
    ASSERT_TRUE(ui_.wait_for(1));
    port_.close();  // returns with the notification still queued
    ui_.run_until_quiet(quiet_spell);
    EXPECT_TRUE(record_.counts.empty());
    EXPECT_TRUE(record_.errors.empty());
}

TEST_F(PtyPort, NotificationOfAnEarlierOpenDoesNothing)
{
    open_recorded();
    send("GW+abc");
    ASSERT_TRUE(ui_.wait_for(1));
    ASSERT_TRUE(wait_for_input(port_, 6));
    port_.close();
    port_.open();
    // The bytes are still waiting, but they were the earlier open's news.
    ui_.run_one();
    EXPECT_TRUE(record_.counts.empty());
    EXPECT_TRUE(record_.errors.empty());

    // The new open reports what it finds waiting.
    ASSERT_TRUE(ui_.wait_for(1));
    ui_.run_until_quiet(quiet_spell);
    EXPECT_EQ(record_.counts, std::vector<int>{6});
    EXPECT_TRUE(record_.errors.empty());
}

TEST_F(PtyPort, NotificationOutlivingThePortDoesNothing)
{
    auto port = std::make_unique<SerialPort>(ui_.dispatcher());
    port->params.DeviceName = path_;
    port->set_events(record_.events());
    port->open();
    send("GW+abc");
    ASSERT_TRUE(ui_.wait_for(1));
    port.reset();
    ui_.run_until_quiet(quiet_spell);
    EXPECT_TRUE(record_.counts.empty());
    EXPECT_TRUE(record_.errors.empty());
    // The device was released by the destructor.
    EXPECT_TRUE(probe_exclusive_open(path_));
}

}  // namespace

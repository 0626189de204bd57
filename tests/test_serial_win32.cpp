// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows port through the Win32 calls. The open errors need no device.
// The rest runs against the scale simulator: under Wine, .ci/windows.sh starts
// scale-sim on a Linux pseudo-terminal, links it into the Wine prefix as a COM
// port and names that port in SCALE_SIM_PORT and the simulator's event lines
// in SCALE_SIM_EVENTS, and a second simulator that hangs up about once a second
// in SCALE_SIM_LOST_PORT. Without them those cases are skipped. The test
// thread plays the UI thread and runs the posted notifications.

#include "eventually.h"
#include "manual_dispatcher.h"
#include "serial/serial_dcb.h"
#include "serial/serial_faults.h"
#include "serial/serial_port.h"
#include "platform/system_error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scale/reply_frame.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Long enough never to be hit on a loaded machine; only a fault waits it out.
constexpr auto patience = 10s;
// How long to watch for something that must not happen.
constexpr auto quiet_spell = 300ms;

std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The port's error notification, keeping each SerialError it brings.
std::function<void(std::exception_ptr)> collect_errors(std::vector<SerialError>& errors)
{
    return [&errors](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const SerialError& e) {
            errors.push_back(e);
        } catch (...) {
            ADD_FAILURE() << "not a SerialError";
        }
    };
}

// The simulator's event file as Windows sees it: a Linux path is on drive Z: under Wine.
std::string windows_path(std::string path)
{
    if (!path.empty() && path.front() == '/')
        path = "Z:" + path;
    return path;
}

// The end of the simulator's event line for a command that arrived as these
// bytes (hex, no blanks), and for each reply it sent.
std::string command_event(const std::string& name, const std::string& hex_bytes)
{
    return " name=" + name + " bytes=" + hex_bytes + "\n";
}
const std::string kReplyEvent = "EVENT reply ";

std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string open_error_text(SerialPort& port)
{
    try {
        port.open();
    } catch (const SerialError& e) {
        EXPECT_FALSE(e.device_lost()) << e.what();
        EXPECT_FALSE(port.connected());
        return e.what();
    }
    ADD_FAILURE() << "open succeeded";
    return {};
}

class TempFolder {
public:
    TempFolder()
    {
        path_ = fs::temp_directory_path() / ("serial_win32_" + std::to_string(GetCurrentProcessId()));
        fs::create_directories(path_);
    }
    ~TempFolder()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

TEST(Win32SerialOpen, MissingDeviceIsNotFound)
{
    SerialPort port([](std::function<void()>) {});
    // "%d" stands for 0 at open.
    port.params.DeviceName = "COM8%d";
    EXPECT_EQ(open_error_text(port), "Specified device not found (COM80).");
    EXPECT_FALSE(probe_exclusive_open("COM80"));
}

TEST(Win32SerialOpen, OtherRefusalsCarryCodeAndSystemText)
{
    // A folder cannot be opened as a device: access denied.
    TempFolder folder;
    const std::string name = folder.path().string();
    SerialPort port([](std::function<void()>) {});
    port.params.DeviceName = name;
    const std::string text = open_error_text(port);
    const std::string system_text = system_error_text(ERROR_ACCESS_DENIED);
    EXPECT_EQ(text, "Can't open specified device " + name + " (Error 5, " + system_text + ")");
    EXPECT_FALSE(system_text.empty());
    EXPECT_NE(system_text.back(), '.');
    EXPECT_GT(static_cast<unsigned char>(system_text.back()), ' ');
    EXPECT_FALSE(probe_exclusive_open(name));
}

// Names that lead CreateFile to a file, a share or a pipe, as a shared
// settings file can hand them over: refused as a port that will not open,
// before anything is opened. A pipe's server would otherwise have a client,
// and a share a log-on with the user's credentials.
TEST(Win32SerialOpen, NamesThatAreNoSerialPortAreRefusedUnopened)
{
    TempFolder folder;
    const std::string file = (folder.path() / "not-a-port").string();
    std::ofstream(file) << "x";
    const std::string pipe = "\\\\.\\pipe\\scale-display-test-" + std::to_string(GetCurrentProcessId());
    HANDLE server = CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                     PIPE_TYPE_BYTE | PIPE_WAIT, 4, 64, 64, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);

    const std::string names[] = {"\\\\.\\" + file, file, pipe, "\\\\127.0.0.1\\c$\\scale-display-test",
                                 "\\\\?\\" + file};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(probe_exclusive_open(name));
        SerialPort port([](std::function<void()>) {});
        port.params.DeviceName = name;
        EXPECT_EQ(open_error_text(port),
                  "Can't open specified device " + name + " (Error 5, " + system_error_text(ERROR_ACCESS_DENIED) +
                      ")");
    }
    // No client ever came to the pipe.
    OVERLAPPED pending{};
    pending.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const BOOL connected = ConnectNamedPipe(server, &pending);
    const DWORD code = GetLastError();
    EXPECT_FALSE(connected);
    EXPECT_EQ(code, static_cast<DWORD>(ERROR_IO_PENDING)) << "a client connected";
    CancelIo(server);
    CloseHandle(pending.hEvent);
    CloseHandle(server);
}

TEST(Win32SerialOpen, ClosedPortDoesNothing)
{
    SerialPort port([](std::function<void()>) {});
    std::uint8_t buffer[4] = {9, 9, 9, 9};
    EXPECT_FALSE(port.connected());
    EXPECT_EQ(port.read(buffer, 4), 0);
    EXPECT_EQ(buffer[0], 9);
    EXPECT_FALSE(port.write_byte(0x47));
    EXPECT_NO_THROW(port.purge());
    EXPECT_EQ(port.input_count(), 0);
    port.close();
    port.close();
}

// The port open on the simulator's COM port at 9600 8N1.
class ScaleOnComPort : public testing::Test {
protected:
    void SetUp() override
    {
        port_name_ = env("SCALE_SIM_PORT");
        events_path_ = windows_path(env("SCALE_SIM_EVENTS"));
        if (port_name_.empty() || events_path_.empty())
            GTEST_SKIP() << "needs the scale simulator on a COM port (SCALE_SIM_PORT, SCALE_SIM_EVENTS)";
        events_start_ = file_text(events_path_).size();

        port_ = std::make_unique<SerialPort>(ui_.dispatcher());
        port_->params.DeviceName = port_name_;
        port_->params.Baudrate = Baud::br9600;
        port_->set_events(
            {[this](int count) { on_rx_char(count); }, [this](std::exception_ptr e) { note_error(e); }});
        ASSERT_NO_THROW(port_->open());
        ASSERT_TRUE(port_->connected());
        // Replies an earlier test left unread.
        port_->purge();
    }

    void TearDown() override
    {
        if (port_)
            port_->close();
    }

    void on_rx_char(int count) { counts_.push_back(count); }

    void note_error(std::exception_ptr error)
    {
        ++errors_;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "notification error: " << e.what();
        }
    }

    // The simulator's events since this test began.
    std::string new_events() const { return file_text(events_path_).substr(events_start_); }

    bool wait_for_event(const std::string& needle, std::size_t occurrences = 1) const
    {
        return eventually(
            [&] {
                const std::string log = new_events();
                std::size_t found = 0;
                for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
                    ++found;
                return found >= occurrences;
            },
            patience, 20ms);
    }

    void write_all(std::initializer_list<std::uint8_t> bytes)
    {
        for (const std::uint8_t b : bytes)
            ASSERT_TRUE(port_->write_byte(b)) << int(b);
    }

    // Sends a poll and runs notifications until one reports its reply. One
    // posted for bytes that the set-up purged finds none and reports nothing.
    void poll_and_run_notification()
    {
        const std::size_t before = counts_.size();
        write_all({0x47, 0x57});
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (counts_.size() == before) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            ASSERT_TRUE(left.count() > 0 && ui_.wait_for(1, left)) << "no notification for the reply";
            ui_.run_one();
        }
    }

    void run_all_queued()
    {
        while (auto f = ui_.take())
            f();
    }

    // The weight of the last reply the simulator says it sent.
    std::optional<std::uint32_t> last_reply_weight() const
    {
        const std::string events = new_events();
        const auto line = events.rfind(kReplyEvent);
        const std::string marker = " weight=";
        const auto at = events.find(marker, line);
        if (line == std::string::npos || at == std::string::npos || at > events.find('\n', line))
            return std::nullopt;
        return static_cast<std::uint32_t>(std::stoul(events.substr(at + marker.size())));
    }

    ManualDispatcher ui_;
    std::unique_ptr<SerialPort> port_;
    std::string port_name_;
    std::string events_path_;
    std::size_t events_start_ = 0;
    std::vector<int> counts_;
    int errors_ = 0;
};

TEST_F(ScaleOnComPort, PollGoesOutByteByByteAndItsReplyIsCountedAndRead)
{
    std::uint8_t buffer[kReceiveBufferSize] = {};
    int got = -1;
    port_->set_events({[&](int count) {
                           counts_.push_back(count);
                           got = port_->read(buffer, std::min(count, static_cast<int>(kReceiveBufferSize)));
                       },
                       [this](std::exception_ptr e) { note_error(e); }});
    poll_and_run_notification();

    EXPECT_EQ(counts_, std::vector<int>{6});
    EXPECT_EQ(got, 6);
    ASSERT_TRUE(wait_for_event(command_event("poll", "4757")));
    ASSERT_TRUE(wait_for_event(kReplyEvent));
    const auto reading = decode_reply(buffer);
    ASSERT_TRUE(reading.has_value());
    EXPECT_FALSE(reading->negative);
    EXPECT_EQ(std::optional<std::uint32_t>(reading->magnitude), last_reply_weight());
    EXPECT_EQ(port_->input_count(), 0);
    EXPECT_EQ(errors_, 0);
}

TEST_F(ScaleOnComPort, PurgeDropsWaitingInputAndBringsNoNotification)
{
    // The handler leaves the bytes where they are.
    poll_and_run_notification();
    ASSERT_EQ(counts_, std::vector<int>{6});
    EXPECT_EQ(port_->input_count(), 6);
    EXPECT_FALSE(ui_.wait_for(1, quiet_spell)) << "unread bytes must not bring another notification";

    port_->purge();
    EXPECT_EQ(port_->input_count(), 0);
    std::uint8_t buffer[kReceiveBufferSize] = {};
    EXPECT_EQ(port_->read(buffer, kReceiveBufferSize), 0);
    EXPECT_FALSE(ui_.wait_for(1, quiet_spell));

    // The next reply is counted afresh.
    poll_and_run_notification();
    EXPECT_EQ(counts_, (std::vector<int>{6, 6}));
    EXPECT_EQ(errors_, 0);
}

TEST_F(ScaleOnComPort, TareAndZeroArriveInOrder)
{
    write_all({0x54, 0x0D, 0x0A});
    ASSERT_TRUE(wait_for_event(command_event("tare", "540D0A"))) << new_events();
    // Tared: the scale now shows nothing, whatever it showed before.
    poll_and_run_notification();
    ASSERT_TRUE(wait_for_event(kReplyEvent));
    EXPECT_EQ(last_reply_weight(), 0u);
    port_->purge();

    write_all({0x5A, 0x0D, 0x0A});
    ASSERT_TRUE(wait_for_event(command_event("zero", "5A0D0A"))) << new_events();
    EXPECT_EQ(new_events().find("EVENT stray "), std::string::npos) << new_events();
}

TEST_F(ScaleOnComPort, NotificationQueuedAtCloseDoesNothingAndOutlivesThePort)
{
    write_all({0x47, 0x57});
    ASSERT_TRUE(ui_.wait_for(1));
    const auto started = std::chrono::steady_clock::now();
    port_->close();
    EXPECT_LT(std::chrono::steady_clock::now() - started, patience) << "close waited on the UI thread";
    EXPECT_FALSE(port_->connected());
    port_.reset();
    run_all_queued();
    EXPECT_TRUE(counts_.empty());
    EXPECT_EQ(errors_, 0);
}

TEST_F(ScaleOnComPort, ClosedPortIsReleasedAndOpensAgain)
{
    // Wine does not enforce "no sharing" on COM ports, so the busy case
    // (probe fails while we hold the port) is left to a real Windows machine.
    port_->close();
    run_all_queued();
    EXPECT_TRUE(counts_.empty());
    EXPECT_TRUE(probe_exclusive_open(port_name_));
    ASSERT_NO_THROW(port_->open());
    poll_and_run_notification();
    EXPECT_EQ(counts_, std::vector<int>{6});
}

TEST_F(ScaleOnComPort, AWatchThatFailsForAnyReasonIsReportedOnceAsDeviceLost)
{
    // Whatever the wait fails with, nothing watches the port afterwards: the
    // window must hear of it as of a lost device, or it stays "OPEN" with no
    // reading ever shown again.
    constexpr DWORD kNoSuchDevice = 433;  // ERROR_NO_SUCH_DEVICE, which MinGW's headers lack
    const DWORD codes[] = {ERROR_INVALID_HANDLE, ERROR_DEV_NOT_EXIST, kNoSuchDevice, ERROR_INVALID_PARAMETER,
                           ERROR_GEN_FAILURE};
    std::size_t polls = 0;
    for (const DWORD code : codes) {
        SCOPED_TRACE(code);
        port_->close();
        run_all_queued();
        std::vector<SerialError> errors;
        port_->set_events({[this](int count) { on_rx_char(count); }, collect_errors(errors)});
        inject_fault(FaultPoint::watch_wait, code);
        ASSERT_NO_THROW(port_->open());
        ASSERT_TRUE(ui_.wait_for(1));
        ui_.run_until_quiet(quiet_spell);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(std::string(errors[0].what()),
                  "Read error (" + std::to_string(code) + "), " + system_error_text(static_cast<int>(code)));
        EXPECT_EQ(errors[0].code(), static_cast<int>(code));
        EXPECT_TRUE(errors[0].device_lost());

        // The reply to a poll brings nothing: the watch is over.
        write_all({0x47, 0x57});
        ASSERT_TRUE(wait_for_event(kReplyEvent, ++polls));
        EXPECT_FALSE(ui_.wait_for(1, quiet_spell)) << "nothing watches the port any more";
        EXPECT_TRUE(counts_.empty());
        port_->purge();

        // A new open watches again.
        port_->close();
        ASSERT_NO_THROW(port_->open());
        poll_and_run_notification();
        ++polls;
        EXPECT_EQ(counts_, std::vector<int>{6});
        EXPECT_EQ(errors.size(), 1u);
        port_->purge();  // the next round starts with nothing waiting
        counts_.clear();
    }
}

TEST_F(ScaleOnComPort, AReadErrorSaysWhetherTheDeviceIsGone)
{
    // A gone device must take the window to Disconnect; any other failure
    // is shown and the port stays open.
    constexpr DWORD kNoSuchDevice = 433;  // ERROR_NO_SUCH_DEVICE, which MinGW's headers lack
    const struct {
        DWORD code;
        bool lost;
    } cases[] = {
        {ERROR_DEV_NOT_EXIST, true},        {kNoSuchDevice, true},
        {ERROR_DEVICE_NOT_CONNECTED, true}, {ERROR_DEVICE_REMOVED, true},
        {ERROR_BAD_COMMAND, true},          {ERROR_INVALID_PARAMETER, false},
        {ERROR_NOT_ENOUGH_MEMORY, false},   {ERROR_INVALID_USER_BUFFER, false},
    };
    std::uint8_t buffer[kReceiveBufferSize] = {};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        inject_fault(FaultPoint::read, c.code);
        try {
            port_->read(buffer, 1);
            ADD_FAILURE() << "the read went through";
        } catch (const SerialError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Read error (" + std::to_string(c.code) + "), " +
                          system_error_text(static_cast<int>(c.code)));
            EXPECT_EQ(e.device_lost(), c.lost);
        }
        EXPECT_TRUE(port_->connected());
    }
}

// The simulator there hangs up and comes back about once a second, like an
// adapter pulled out and plugged in again.
TEST(Win32SerialDeviceLost, HangUpIsReportedOnceAsDeviceLost)
{
    const std::string name = env("SCALE_SIM_LOST_PORT");
    if (name.empty())
        GTEST_SKIP() << "needs a simulator that hangs up on a COM port (SCALE_SIM_LOST_PORT)";
    ManualDispatcher ui;
    SerialPort port(ui.dispatcher());
    port.params.DeviceName = name;
    std::vector<SerialError> errors;
    port.set_events({[](int) {}, collect_errors(errors)});

    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!port.connected()) {
        try {
            port.open();
        } catch (const SerialError& e) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << e.what();
            std::this_thread::sleep_for(20ms);  // between a hang-up and the return
        }
    }
    // The waiting is the dispatcher's own: no pause between the looks.
    eventually(
        [&] {
            if (ui.wait_for(1, 100ms))
                ui.run_one();
            return !errors.empty();
        },
        deadline - std::chrono::steady_clock::now(), 0ms);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].device_lost()) << errors[0].what();
    EXPECT_EQ(std::string(errors[0].what()).rfind("Read error (", 0), 0u) << errors[0].what();
    EXPECT_FALSE(ui.wait_for(1, quiet_spell)) << "reported more than once";

    // The handle stays dead after the device came back; the calls say so.
    try {
        port.write_byte(0x47);
        ADD_FAILURE() << "a write went through";
    } catch (const SerialError& e) {
        EXPECT_TRUE(e.device_lost()) << e.what();
        EXPECT_EQ(std::string(e.what()).rfind("Write error (", 0), 0u) << e.what();
    }
    port.close();
    EXPECT_FALSE(port.connected());
}

}  // namespace

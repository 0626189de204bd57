// SPDX-License-Identifier: GPL-3.0-or-later
// The receive steps on a real pseudo-terminal, with the count taken at a
// moment the test chooses: what is read is what was counted, and the purge
// leaves the line empty whatever the block was.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "eventually.h"
#include "scale/receive_block.h"
#include "serial/serial_faults.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class ReceiveBlock : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[256] = {};
        ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        termios raw{};
        tcgetattr(slave_, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave_, TCSANOW, &raw);
        port.params.DeviceName = name;
        port.params.Baudrate = Baud::br9600;
        port.open();
    }
    void TearDown() override
    {
        port.close();
        close(slave_);
        close(master_);
    }

    void scale_sends(const Bytes& bytes)
    {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // The count as the notification takes it, once the bytes are there.
    int count_when(int expected)
    {
        eventually([&] { return port.input_count() >= expected; }, std::chrono::seconds(1),
                   std::chrono::milliseconds(1));
        return port.input_count();
    }

    std::vector<Reading> shown;
    std::function<void(const Reading&)> show = [this](const Reading& r) { shown.push_back(r); };
    // Notifications are never run here: the test calls the steps itself.
    SerialPort port{[](std::function<void()>) {}};

private:
    int master_ = -1;
    int slave_ = -1;
};

TEST_F(ReceiveBlock, OnlyTheCountedBytesAreDecodedAndTheRestIsPurged)
{
    scale_sends({'G', 'W', '-'});
    const int count = count_when(3);
    ASSERT_EQ(count, 3);
    scale_sends({0x00, 0x04, 0xD2});  // the rest of the frame, during the pause
    receive_block(port, count, show);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].negative);
    EXPECT_EQ(shown[0].magnitude, 0u) << "zeros in place of the bytes not counted";
    EXPECT_EQ(port.input_count(), 0);
}

TEST_F(ReceiveBlock, ThirtyBytesAtMostThenThePurgeTakesTheRest)
{
    Bytes block{'G', 'W', '+', 0x00, 0x01, 0x02};
    block.resize(40, 'x');
    scale_sends(block);
    int waiting_after_the_read = -1;
    receive_block(port, count_when(40), [&](const Reading& r) {
        waiting_after_the_read = port.input_count();
        show(r);
    });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].magnitude, 258u);
    EXPECT_EQ(waiting_after_the_read, 10) << "the read takes 30 bytes, no more";
    EXPECT_EQ(port.input_count(), 0);
}

TEST_F(ReceiveBlock, AReadErrorEndsTheBlockWithoutAPurgeAndTheNextBlockIsAsUsual)
{
    // The device is still there; only this one read failed.
    scale_sends({'G', 'W', '+', 0, 0, 5});
    inject_fault(FaultPoint::read, EINVAL);
    try {
        receive_block(port, count_when(6), show);
        ADD_FAILURE() << "the read error was swallowed";
    } catch (const SerialError& e) {
        EXPECT_EQ(e.code(), EINVAL);
        EXPECT_FALSE(e.device_lost());
    }
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(port.input_count(), 6) << "no purge after a failed read";

    scale_sends({'G', 'W', '+', 0, 0, 6});
    receive_block(port, count_when(12), show);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].magnitude, 5u) << "the bytes of the failed block come first";
    EXPECT_EQ(port.input_count(), 0);
}

TEST_F(ReceiveBlock, BlocksThatAreNotFramesShowNothingAndArePurged)
{
    for (const Bytes& block : {Bytes{'\n', 'G', 'W', '+', 0, 0, 7}, Bytes{'g', 'w', '+', 0, 0, 7}, Bytes{'G'}}) {
        scale_sends(block);
        receive_block(port, count_when(static_cast<int>(block.size())), show);
        EXPECT_TRUE(shown.empty());
        EXPECT_EQ(port.input_count(), 0);
    }
}

TEST_F(ReceiveBlock, AFailureToShowIsDroppedAndThePurgeStillRuns)
{
    scale_sends({'G', 'W', '+', 0, 0, 9, 'x', 'y'});
    const int count = count_when(8);
    EXPECT_NO_THROW(receive_block(port, count, [](const Reading&) { throw std::runtime_error("no room"); }));
    EXPECT_EQ(port.input_count(), 0);
}

}  // namespace

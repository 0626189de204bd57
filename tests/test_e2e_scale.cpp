// SPDX-License-Identifier: GPL-3.0-or-later
// The scale protocol through a real pseudo-terminal: what the scale
// received, and what the weight box shows for what the scale sent.
#include <algorithm>
#include <cerrno>

#include "serial/serial_faults.h"
#include "sim_fixture.h"

namespace {

using Bytes = ScaleSimulator::Bytes;
using std::chrono::milliseconds;

class ScaleEndToEnd : public ConnectedScale {
protected:
    void SetUp() override
    {
        ConnectedScale::SetUp();
        connect();
    }
};

TEST_F(ScaleEndToEnd, PollsGoOutAsGWEveryThirdOfASecond)
{
    ASSERT_TRUE(polls_reach(7));
    const auto bytes = sim.received();
    ASSERT_GE(bytes.size(), 14u);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        EXPECT_EQ(bytes[i].byte, 0x47);
        EXPECT_EQ(bytes[i + 1].byte, 0x57);
    }
    // The beat, loosely: a loaded machine may stretch one tick, not the median.
    const auto times = sim.poll_times();
    std::vector<long> gaps;
    for (std::size_t i = 1; i < times.size(); ++i)
        gaps.push_back(std::chrono::duration_cast<milliseconds>(times[i] - times[i - 1]).count());
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<long>(gaps.size() / 2), gaps.end());
    const long median = gaps[gaps.size() / 2];
    EXPECT_GE(median, 280);
    EXPECT_LE(median, 400);
}

TEST_F(ScaleEndToEnd, ReadingsAreShownAsTheOperatorReadsThem)
{
    const struct {
        std::int32_t weight;
        const char* shown;
    } cases[] = {
        {0, "0.0"},      {258, "258.0"},         {-1234, "-1234.0"},     {99999, "99999.0"},
        {100000, "1E5"}, {-123456, "-1.2346E5"}, {16777215, "1.6777E7"}, {7, "7.0"},
    };
    for (const auto& c : cases) {
        sim.set_weight(c.weight);
        EXPECT_TRUE(weight_shows(c.shown)) << c.weight << " shows " << form->Edit_weight->text().toStdString();
        EXPECT_EQ(form->Edit_weight->cursorPosition(), 0) << "the start of a long text stays in view";
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(ScaleEndToEnd, AReadErrorOnAPresentDeviceIsShownOnceAndTheNextReplyIsShownAsUsual)
{
    sim.set_weight(700);
    ASSERT_TRUE(weight_shows("700.0"));
    inject_fault(FaultPoint::read, EINVAL);
    sim.set_weight(701);
    ASSERT_TRUE(wait_until([&] { return !boxes.boxes.empty(); }));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].kind, BoxKind::Error);
    EXPECT_EQ(boxes.boxes[0].text, "Read error (22), Invalid argument.");
    EXPECT_EQ(form->Edit_weight->text(), "700.0");

    // Still connected: the next notification reads and shows as ever.
    EXPECT_TRUE(form->Port_open);
    EXPECT_EQ(form->StatusPanels[0]->text().toStdString(), port() + " is OPEN");
    EXPECT_TRUE(weight_shows("701.0"));
    sim.set_weight(702);
    EXPECT_TRUE(weight_shows("702.0"));
    EXPECT_EQ(boxes.boxes.size(), 1u);
}

TEST_F(ScaleEndToEnd, BlocksDecodeFromTheirCountedBytes)
{
    const struct {
        const char* what;
        Bytes reply;
        const char* shown;
    } cases[] = {
        {"tag alone", {'G', 'W'}, "0.0"},
        {"tag and minus", {'G', 'W', '-'}, "-0.0"},
        {"40 bytes: the frame at the start counts",
         [] {
             Bytes b{'G', 'W', '+', 0x00, 0x01, 0x02};
             b.resize(40, 'x');
             return b;
         }(),
         "258.0"},
        {"line end after the frame", {'G', 'W', '-', 0x00, 0x04, 0xD2, '\r', '\n'}, "-1234.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim.set_raw_reply(std::nullopt);
        sim.set_weight(31);
        ASSERT_TRUE(weight_shows("31.0"));
        sim.set_raw_reply(c.reply);
        EXPECT_TRUE(weight_shows(c.shown));
    }
}

TEST_F(ScaleEndToEnd, BlocksThatAreNotFramesLeaveTheWeightAndArePurged)
{
    sim.set_weight(55);
    ASSERT_TRUE(weight_shows("55.0"));
    for (const Bytes& junk : {Bytes{'g', 'w', '+', 0, 0, 9}, Bytes{'\n', 'G', 'W', '+', 0, 0, 9}, Bytes{'G'}}) {
        sim.set_raw_reply(junk);
        sim.clear_logs();
        ASSERT_TRUE(wait_until([&] { return sim.reply_times().size() >= 3; }))
            << "polls " << sim.count_of(ScaleCommand::poll) << ", boxes " << boxes.boxes.size();
        pump_events(100);
        EXPECT_EQ(form->Edit_weight->text(), "55.0");
    }
    // The purge left nothing behind: the next real frame is shown at once.
    sim.set_raw_reply(std::nullopt);
    sim.set_weight(56);
    EXPECT_TRUE(weight_shows("56.0"));
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(ScaleEndToEnd, AFrameSplitAroundTheReceivePause)
{
    sim.set_weight(1234);
    ASSERT_TRUE(weight_shows("1234.0"));
    // The bytes counted when the notification ran are all that is read: the
    // rest of the frame, coming well after them, is purged or read as a block
    // of its own, never as a weight. (The rest arriving within the pause is
    // shown deterministically by the receive-block test.)
    sim.set_split(milliseconds(200));
    EXPECT_TRUE(weight_shows("0.0"));
    sim.clear_logs();
    ASSERT_TRUE(wait_until([&] { return sim.reply_times().size() >= 4; }));
    pump_events(200);
    EXPECT_EQ(form->Edit_weight->text(), "0.0");
}

TEST_F(ScaleEndToEnd, ALateReplyIsShownWhenItComes)
{
    sim.set_reply_delay(milliseconds(500));
    sim.set_weight(808);
    EXPECT_TRUE(weight_shows("808.0"));
    sim.set_silent(true);
    pump_events(700);
    EXPECT_EQ(form->Edit_weight->text(), "808.0") << "a silent scale leaves the last reading";
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(ScaleEndToEnd, TareAndZeroSendTheirCommandsOnlyWhileConnected)
{
    form->Butt_tare->click();
    form->Butt_zeroing->click();
    EXPECT_TRUE(sim.wait_for_count(ScaleCommand::tare, 1, milliseconds(kGenerousMs)));
    EXPECT_TRUE(sim.wait_for_count(ScaleCommand::zero, 1, milliseconds(kGenerousMs)));

    // The bytes arrive whole and in order between the polls.
    const auto bytes = sim.received();
    std::string stream;
    for (const auto& b : bytes)
        stream += static_cast<char>(b.byte);
    EXPECT_NE(stream.find("T\r\nZ\r\n"), std::string::npos);

    disconnect();
    sim.clear_logs();
    form->Butt_tare->click();
    form->Butt_zeroing->click();
    pump_events(500);
    EXPECT_TRUE(sim.received().empty()) << "nothing is sent while disconnected";
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(ScaleEndToEnd, TareMakesTheScaleShowZero)
{
    sim.set_weight(2500);
    ASSERT_TRUE(weight_shows("2500.0"));
    form->Butt_tare->click();
    EXPECT_TRUE(weight_shows("0.0"));
    sim.set_weight(2400);
    EXPECT_TRUE(weight_shows("-100.0"));
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// plant-stations against Debian's mosquitto, watched by a subscriber: its
// stations publish what a window publishes, under their own topics; the
// unplugged, silent and dying ones do what a real station would; and however
// the player ends, every station ends offline.

// g++ 12 sees std::regex's inner std::function as maybe uninitialized when
// it inlines it at -O1 (the sanitizer build); it is not. Before any header,
// since the warning points into <functional>.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "mqtt_broker.h"
#include "plant_stations/plant_options.h"
#include "scale/weight_text.h"

namespace {

using mqtt_test::Message;

const std::regex kWeightShape(
    R"re(\{"weight": (-?)(\d+)\.0, "text": "([^"]*)", "unit": "kg", "time": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", "seq": \d+\})re");
const std::regex kStateShape(R"re(\{"online": true, "port": "/dev/ttyS7", "open": (true|false)\})re");
const std::string kOffline = R"({"online": false})";

std::string topic(int index, const std::string& leaf)
{
    return "plant/" + station_name("hall", index) + "/" + leaf;
}

int count(const std::vector<Message>& messages, const std::string& wanted)
{
    return static_cast<int>(
        std::count_if(messages.begin(), messages.end(), [&](const Message& m) { return m.topic == wanted; }));
}

const Message* last(const std::vector<Message>& messages, const std::string& wanted)
{
    for (auto m = messages.rbegin(); m != messages.rend(); ++m)
        if (m->topic == wanted)
            return &*m;
    return nullptr;
}

bool says(const std::vector<Message>& messages, const std::string& wanted, const std::string& payload)
{
    const Message* m = last(messages, wanted);
    return m && m->payload == payload;
}

class PlantStations : public ::testing::Test {
protected:
    std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "plant-stations-XXXXXX").string();
        return std::filesystem::path(mkdtemp(pattern.data()));
    }();
    mqtt_test::Broker broker{folder, {}};
    mqtt_test::Subscriber subscriber{broker.port()};
    pid_t player = -1;

    void TearDown() override
    {
        stop(SIGKILL);
        std::filesystem::remove_all(folder);
    }

    void start(std::vector<std::string> words)
    {
        words.insert(words.begin(),
                     {PLANT_STATIONS_COMMAND, "--broker", broker.url(), "--topic", "plant", "--prefix", "hall",
                      "--port-name", "/dev/ttyS7", "--separator", ","});
        player = fork();
        if (player == 0) {
            std::vector<char*> argv;
            for (auto& word : words)
                argv.push_back(word.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        ASSERT_GT(player, 0);
    }

    void stop(int signal_number)
    {
        if (player <= 0)
            return;
        kill(player, signal_number);
        waitpid(player, nullptr, 0);
        player = -1;
    }

    bool wait_for(const std::function<bool(const std::vector<Message>&)>& condition)
    {
        return subscriber.wait_for(condition, 30000);
    }

    bool all_offline(int stations)
    {
        return wait_for([&](const auto& m) {
            for (int i = 0; i < stations; ++i)
                if (!says(m, topic(i, "state"), kOffline))
                    return false;
            return true;
        });
    }
};

// Five stations: hall-0001 unplugs, hall-0002 falls silent, three play on;
// then a clean stop.
TEST_F(PlantStations, PublishAsTheWindowDoesAndStopCleanly)
{
    start({"--stations", "5", "--unplugged", "1", "--silent", "1", "--after", "4"});

    // Every station's port open, and weights from each of them, shaped and
    // written as the window writes them.
    ASSERT_TRUE(wait_for([](const auto& m) {
        for (int i = 0; i < 5; ++i)
            if (count(m, topic(i, "weight")) < 2 || count(m, topic(i, "state")) < 1)
                return false;
        return true;
    }));
    int weights = 0;
    for (const Message& m : subscriber.messages()) {
        ASSERT_EQ(m.topic.rfind("plant/hall-000", 0), 0u) << m.topic;
        std::smatch parts;
        if (m.topic.ends_with("/state")) {
            ASSERT_TRUE(std::regex_match(m.payload, parts, kStateShape)) << m.payload;
        } else {
            ASSERT_TRUE(m.topic.ends_with("/weight")) << m.topic;
            ASSERT_TRUE(std::regex_match(m.payload, parts, kWeightShape)) << m.payload;
            const std::string text = parts[1].str() +
                weight_text(static_cast<std::uint32_t>(std::stoul(parts[2].str())), ",");
            EXPECT_EQ(parts[3].str(), text) << m.payload;
            ++weights;
        }
    }
    EXPECT_GE(weights, 10);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(subscriber.messages(topic(i, "state")).front().payload,
                  R"({"online": true, "port": "/dev/ttyS7", "open": true})");

    // The unplugged one reports its port closed.
    ASSERT_TRUE(wait_for([](const auto& m) {
        return says(m, topic(0, "state"), R"({"online": true, "port": "/dev/ttyS7", "open": false})");
    }));
    // The silent one, its port still open, sends no weight while the others
    // send several more each (the last few of its own may still be on their way).
    const auto playing_weights = [](const std::vector<Message>& m) {
        return count(m, topic(2, "weight")) + count(m, topic(3, "weight")) + count(m, topic(4, "weight"));
    };
    const int before = playing_weights(subscriber.messages());
    ASSERT_TRUE(wait_for([&](const auto& m) { return playing_weights(m) >= before + 6; }));
    const int silent_then = count(subscriber.messages(), topic(1, "weight"));
    ASSERT_TRUE(wait_for([&](const auto& m) { return playing_weights(m) >= before + 24; }));
    const auto now = subscriber.messages();
    EXPECT_EQ(count(now, topic(1, "weight")), silent_then);
    EXPECT_TRUE(says(now, topic(1, "state"), R"({"online": true, "port": "/dev/ttyS7", "open": true})"));

    // SIGTERM: each station closes as a window does.
    stop(SIGTERM);
    EXPECT_TRUE(all_offline(5));
}

// A subset run apart dies by itself, the rest when the player is killed:
// each time the broker's last will says offline.
TEST_F(PlantStations, KilledStationsGoOfflineByTheirLastWill)
{
    start({"--stations", "4", "--dying", "2", "--die-after", "6"});
    ASSERT_TRUE(wait_for([](const auto& m) {
        for (int i = 0; i < 4; ++i)
            if (count(m, topic(i, "weight")) < 1)
                return false;
        return true;
    }));
    ASSERT_TRUE(wait_for([](const auto& m) {
        return says(m, topic(2, "state"), kOffline) && says(m, topic(3, "state"), kOffline);
    }));
    // The rest play on.
    const auto now = subscriber.messages();
    EXPECT_FALSE(says(now, topic(0, "state"), kOffline));
    EXPECT_FALSE(says(now, topic(1, "state"), kOffline));
    const int before = count(now, topic(0, "weight")) + count(now, topic(1, "weight"));
    ASSERT_TRUE(wait_for(
        [&](const auto& m) { return count(m, topic(0, "weight")) + count(m, topic(1, "weight")) >= before + 3; }));

    stop(SIGKILL);
    EXPECT_TRUE(all_offline(4));
}

TEST(PlantOptions, RefusesWhatItCannotPlay)
{
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"--broker", "http://x"},
        {"--broker", "mqtt://127.0.0.1", "--stations", "0"},
        {"--broker", "mqtt://127.0.0.1", "--stations", "3", "--silent", "2", "--unplugged", "2"},
        {"--broker", "mqtt://127.0.0.1", "--dying", "1"},
        {"--broker", "mqtt://127.0.0.1", "--seconds", "-1"},
        {"--broker", "mqtt://127.0.0.1", "--password-file", "/nonexistent"},
        {"--broker", "mqtt://127.0.0.1", "--stations"},
        {"--broker", "mqtt://127.0.0.1", "--colour", "red"},
    };
    for (const auto& words : refused)
        EXPECT_FALSE(parse_plant_options(words).options) << ::testing::PrintToString(words);
    const auto parsed = parse_plant_options(
        {"--broker", "mqtt://127.0.0.1:1884", "--stations", "200", "--topic", "plant"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->publish.broker.port, 1884);
    EXPECT_EQ(parsed.options->stations, 200);
    EXPECT_EQ(station_name("hall", 0), "hall-0001");
    EXPECT_EQ(station_name("hall", 199), "hall-0200");
}

}  // namespace

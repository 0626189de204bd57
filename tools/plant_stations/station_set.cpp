// SPDX-License-Identifier: GPL-3.0-or-later
#include "plant_stations/station_set.h"

#include <thread>

#include "link/weight_view.h"
#include "platform/decimal_separator.h"
#include "plant_stations/weight_pattern.h"
#include "publish/mqtt_publisher.h"

namespace {

using namespace std::chrono_literals;

// The window polls the scale three times a second.
constexpr auto kPollInterval = std::chrono::milliseconds(333);

// The weight box as the window's receive step fills it.
class TextBox : public WeightView {
public:
    std::string weight_text() const override { return text_; }
    void set_weight_text(const std::string& text) override { text_ = text; }

private:
    std::string text_;
};

}  // namespace

struct StationSet::Station {
    int index = 0;
    enum class Fate { plays, unplugs, falls_silent } fate = Fate::plays;
    bool stopped = false;  // unplugged or silent by now
    std::atomic<bool> connected{false};
    TextBox box;
    std::unique_ptr<Publisher> publisher;
};

StationSet::StationSet(const PlantOptions& options, int first, int last) : options_(options)
{
    separator_ = options.separator.empty() ? read_decimal_separator(LocaleRead::AtStart) : options.separator;
    for (int i = first; i < last; ++i) {
        auto station = std::make_unique<Station>();
        station->index = i;
        if (i < options.unplugged)
            station->fate = Station::Fate::unplugs;
        else if (i < options.unplugged + options.silent)
            station->fate = Station::Fate::falls_silent;
        PublishSettings settings = options.publish;
        settings.station = station_name(options.prefix, i);
        Station* s = station.get();
        station->publisher = start_mqtt_publisher(
            settings, [s](PublishStatus status) { s->connected = status == PublishStatus::connected; });
        // As the window's auto open does at start.
        station->publisher->link_state(options.port, true);
        stations_.push_back(std::move(station));
    }
}

StationSet::~StationSet()
{
    // Each publisher may wait a while for the broker to take its goodbye:
    // a few threads close them side by side.
    constexpr std::size_t kClosers = 16;
    std::vector<std::thread> closers;
    for (std::size_t c = 0; c < kClosers && c < stations_.size(); ++c)
        closers.emplace_back([this, c] {
            for (std::size_t i = c; i < stations_.size(); i += kClosers)
                stations_[i]->publisher.reset();
        });
    for (auto& closer : closers)
        closer.join();
}

int StationSet::connected() const
{
    int count = 0;
    for (const auto& station : stations_)
        count += station->connected ? 1 : 0;
    return count;
}

StationSet::Clock::time_point StationSet::tick(Clock::time_point start, Clock::time_point now)
{
    // The stations take their turns spread over each poll interval, not all
    // at once: their scales are polled by windows that started apart.
    const auto n = static_cast<std::int64_t>(stations_.size());
    const auto due = [&](std::size_t turn) {
        return start + kPollInterval * round_ + kPollInterval * static_cast<std::int64_t>(turn) / n;
    };
    const auto event_at = start +
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.event_after));
    while (due(turn_) <= now) {
        Station& s = *stations_[turn_];
        if (!s.stopped && s.fate != Station::Fate::plays && now >= event_at) {
            s.stopped = true;
            if (s.fate == Station::Fate::unplugs)
                s.publisher->link_state(options_.port, false);
        }
        if (!s.stopped) {
            const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
            const Reading reading = station_load(s.index, since);
            show_reading(s.box, reading, separator_);
            s.publisher->reading(
                {reading.negative, reading.magnitude, s.box.weight_text(), std::chrono::system_clock::now()});
        }
        if (++turn_ == stations_.size()) {
            turn_ = 0;
            ++round_;
        }
    }
    return due(turn_);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Stations first..last of the plant, each with a publisher of its own as the
// window starts it, fed readings at the window's pace until told to stop.

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "plant_stations/plant_options.h"
#include "publish/publisher.h"

class StationSet {
public:
    StationSet(const PlantOptions& options, int first, int last);
    ~StationSet();  // every station says it is offline, as a window closing does
    StationSet(const StationSet&) = delete;
    StationSet& operator=(const StationSet&) = delete;

    // Plays until wait_for_stop() says stop: it is handed the moment of the
    // next reading and returns true to stop, false when that moment came.
    template <class WaitForStop>
    void play(WaitForStop wait_for_stop)
    {
        const auto start = Clock::now();
        for (;;) {
            const auto next = tick(start, Clock::now());
            if (wait_for_stop(next))
                return;
        }
    }

    int connected() const;
    int size() const { return static_cast<int>(stations_.size()); }

    using Clock = std::chrono::steady_clock;

private:
    struct Station;
    // Gives a reading to each station whose turn has come; returns when the
    // next one is due.
    Clock::time_point tick(Clock::time_point start, Clock::time_point now);

    const PlantOptions& options_;
    std::string separator_;
    std::vector<std::unique_ptr<Station>> stations_;
    std::size_t turn_ = 0;  // the station whose reading is due next
    std::int64_t round_ = 0;
};

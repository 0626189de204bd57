// SPDX-License-Identifier: GPL-3.0-or-later
// Drives the real window against the simulated scale and prints:
//   - the time from the last byte of a reply written by the scale to the
//     weight box holding its text (median, 99th percentile);
//   - the poll period the scale sees (median, 99th percentile);
//   - the program's CPU time per minute while connected (the simulator's
//     own thread is not counted).
// Usage: bench_display [readings]   (default 200; at three a second ~70 s)
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "app/Form1.h"
#include "app/ui_services.h"
#include "platform/settings_file.h"
#include "scale/reply_frame.h"
#include "scale/weight_text.h"
#include "scale_sim/simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

std::set<std::string> thread_ids()
{
    std::set<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(entry.path().filename().string());
    return ids;
}

// CPU seconds of one thread of this process, from its stat line.
double thread_cpu_seconds(const std::string& tid)
{
    std::ifstream stat("/proc/self/task/" + tid + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto after_name = line.rfind(')');
    if (after_name == std::string::npos)
        return 0;
    std::istringstream fields(line.substr(after_name + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double process_cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Percentiles {
    double median;
    double p99;
};

Percentiles percentiles(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
    };
    return {at(0.5), at(0.99)};
}

struct Shown {
    Clock::time_point time;
    std::string text;
};

}  // namespace

int main(int argc, char** argv)
{
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const std::size_t readings = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;

    set_box_hook([](BoxKind, const QString&, const QString& text) {
        std::fprintf(stderr, "box: %s\n", text.toStdString().c_str());
    });

    char folder_template[] = "/tmp/bench-display-XXXXXX";
    const std::string folder = mkdtemp(folder_template);
    const std::string port = folder + "/ttyScale";
    const std::string ini = folder + "/scale-display.ini";

    const auto threads_before = thread_ids();
    ScaleSimulator sim(ScaleSimulator::Options{port, nullptr});
    std::vector<std::string> simulator_threads;
    for (const auto& tid : thread_ids())
        if (!threads_before.count(tid))
            simulator_threads.push_back(tid);
    const auto simulator_cpu = [&] {
        double total = 0;
        for (const auto& tid : simulator_threads)
            total += thread_cpu_seconds(tid);
        return total;
    };

    StoredSettings settings;
    settings.port_name = port;
    settings.speed = "115200";
    write_settings(settings, ini);
    auto form = std::make_unique<TForm1>(ini);
    form->show();

    // Every reading gets a weight of its own, so each text on screen names
    // the reply it came from.
    std::vector<Shown> shown;
    std::int32_t next_weight = 1;
    sim.set_weight(next_weight);
    QObject::connect(form->Edit_weight, &QLineEdit::textChanged, [&](const QString& text) {
        shown.push_back({Clock::now(), text.toStdString()});
        sim.set_weight(++next_weight);
        if (shown.size() > readings)
            QTimer::singleShot(0, &application, &QApplication::quit);
    });

    form->BitBtn2->click();
    if (!form->Port_open) {
        std::fprintf(stderr, "could not connect to the simulator\n");
        return 1;
    }
    const double cpu_start = process_cpu_seconds() - simulator_cpu();
    const auto wall_start = Clock::now();
    QApplication::exec();
    const double cpu_used = process_cpu_seconds() - simulator_cpu() - cpu_start;
    const double wall_seconds = std::chrono::duration<double>(Clock::now() - wall_start).count();
    form->BitBtn2->click();

    // Reply to screen: match each reply's frame with the text it became.
    std::vector<double> latencies;
    std::size_t next_shown = 0;
    for (const auto& chunk : sim.sent()) {
        if (!chunk.ends_reply || chunk.bytes.size() < 6)
            continue;
        std::uint8_t buffer[kReceiveBufferSize] = {};
        std::copy_n(chunk.bytes.begin(), 6, buffer);
        const auto reading = decode_reply(buffer);
        if (!reading)
            continue;
        const std::string text = weight_text(reading->magnitude, form->decimal_separator());
        while (next_shown < shown.size() && shown[next_shown].time < chunk.time)
            ++next_shown;
        if (next_shown < shown.size() && shown[next_shown].text == text)
            latencies.push_back(ms(shown[next_shown].time - chunk.time));
    }

    std::vector<double> periods;
    const auto polls = sim.poll_times();
    for (std::size_t i = 1; i < polls.size(); ++i)
        periods.push_back(ms(polls[i] - polls[i - 1]));

    if (latencies.empty() || periods.empty()) {
        std::fprintf(stderr, "no readings were measured\n");
        return 1;
    }
    const auto latency = percentiles(latencies);
    const auto period = percentiles(periods);
    std::printf("readings matched:            %zu of %zu shown\n", latencies.size(), shown.size());
    std::printf("reply to screen, median:     %.2f ms (the receive pause alone is 30 ms)\n", latency.median);
    std::printf("reply to screen, p99:        %.2f ms\n", latency.p99);
    std::printf("poll period, median:         %.2f ms (nominal 333 ms)\n", period.median);
    std::printf("poll period, p99:            %.2f ms\n", period.p99);
    std::printf("CPU while connected:         %.3f s in %.1f s = %.2f s per minute (%.2f %% of one core)\n",
                cpu_used, wall_seconds, cpu_used * 60.0 / wall_seconds, 100.0 * cpu_used / wall_seconds);

    form.reset();
    std::filesystem::remove_all(folder);
    return 0;
}

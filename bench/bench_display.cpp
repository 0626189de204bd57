// SPDX-License-Identifier: GPL-3.0-or-later
// Drives the real window against the simulated scale and prints:
//   - the time from the last byte of a reply written by the scale to the
//     weight box holding its text (median, 99th percentile);
//   - the poll period the scale sees (median, 99th percentile);
//   - the program's CPU time per minute while connected (the simulator's
//     own thread is not counted).
// It runs twice: as the program runs by default, and publishing every
// reading to Debian's mosquitto started on a loopback port, where it also
// prints the time from the weight box holding a text to a subscriber
// receiving it (median, 99th percentile).
// Usage: bench_display [readings]   (default 200; at three a second ~70 s a run)
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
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
#include "mqtt_broker.h"
#include "settings/settings_file.h"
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

struct Figures {
    Percentiles latency, period;
    double cpu_percent;
};

// One run of the window against the simulator; with a broker, publishing to
// it, and a subscriber timing the arrivals.
bool run(QApplication& application, std::size_t readings, mqtt_test::Broker* broker, Figures& figures)
{
    char folder_template[] = "/tmp/bench-display-XXXXXX";
    const std::string folder = mkdtemp(folder_template);
    const std::string port = folder + "/ttyScale";
    const std::string ini = folder + "/scale-display.ini";

    const auto threads_before = thread_ids();
    ScaleSimulator sim(ScaleSimulator::Options{port, nullptr});
    std::unique_ptr<mqtt_test::Subscriber> subscriber;
    if (broker)
        subscriber = std::make_unique<mqtt_test::Subscriber>(broker->port());
    // Neither the simulator's nor the subscriber's threads are the program's.
    std::vector<std::string> helper_threads;
    for (const auto& tid : thread_ids())
        if (!threads_before.count(tid))
            helper_threads.push_back(tid);
    const auto helper_cpu = [&] {
        double total = 0;
        for (const auto& tid : helper_threads)
            total += thread_cpu_seconds(tid);
        return total;
    };

    StoredSettings settings;
    settings.port_name = port;
    settings.speed = "115200";
    write_settings(settings, ini);
    if (broker) {
        std::ofstream(ini, std::ios::app)
            << "[Publish]\r\nBroker=" << broker->url() << "\r\nStation=bench\r\nTopic=bench\r\n";
    }
    auto form = std::make_unique<TForm1>(ini);
    form->show();
    if (broker) {
        QElapsedTimer waited;
        waited.start();
        while (form->StatusPanels[1]->text() != "MQTT: connected" && waited.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (form->StatusPanels[1]->text() != "MQTT: connected") {
            std::fprintf(stderr, "the window did not connect to the broker\n");
            return false;
        }
    }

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
        return false;
    }
    const double cpu_start = process_cpu_seconds() - helper_cpu();
    const auto wall_start = Clock::now();
    QApplication::exec();
    const double cpu_used = process_cpu_seconds() - helper_cpu() - cpu_start;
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
        return false;
    }
    figures = {percentiles(latencies), percentiles(periods), 100.0 * cpu_used / wall_seconds};
    std::printf("readings matched:            %zu of %zu shown\n", latencies.size(), shown.size());
    std::printf("reply to screen, median:     %.2f ms (the receive pause alone is 30 ms)\n",
                figures.latency.median);
    std::printf("reply to screen, p99:        %.2f ms\n", figures.latency.p99);
    std::printf("poll period, median:         %.2f ms (nominal 333 ms)\n", figures.period.median);
    std::printf("poll period, p99:            %.2f ms\n", figures.period.p99);
    std::printf("CPU while connected:         %.3f s in %.1f s = %.2f s per minute (%.2f %% of one core)\n",
                cpu_used, wall_seconds, cpu_used * 60.0 / wall_seconds, figures.cpu_percent);

    if (subscriber) {
        // Screen to subscriber: the arrival of each text shown.
        std::vector<double> arrivals;
        const auto messages = subscriber->messages("bench/bench/weight");
        std::size_t next = 0;
        for (const auto& s : shown) {
            const std::string needle = "\"text\": \"" + s.text + "\"";
            while (next < messages.size() && messages[next].payload.find(needle) == std::string::npos)
                ++next;
            if (next < messages.size())
                arrivals.push_back(ms(messages[next].arrived - s.time));
        }
        if (arrivals.empty()) {
            std::fprintf(stderr, "no reading reached the subscriber\n");
            return false;
        }
        const auto arrival = percentiles(arrivals);
        std::printf("reading to subscriber:       median %.2f ms, p99 %.2f ms (%zu of %zu readings)\n",
                    arrival.median, arrival.p99, arrivals.size(), shown.size());
    }
    form.reset();
    std::filesystem::remove_all(folder);
    return true;
}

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

    std::printf("== without publishing\n");
    Figures plain{};
    if (!run(application, readings, nullptr, plain))
        return 1;

    char broker_template[] = "/tmp/bench-broker-XXXXXX";
    const std::string broker_folder = mkdtemp(broker_template);
    Figures published{};
    {
        mqtt_test::Broker broker(broker_folder, {});
        std::printf("\n== publishing to mosquitto on 127.0.0.1:%d\n", broker.port());
        if (!run(application, readings, &broker, published))
            return 1;
    }
    std::filesystem::remove_all(broker_folder);
    std::printf(
        "\npublishing costs: reply to screen median %+.2f ms, poll p99 %+.2f ms, CPU %+.2f %% of one core\n",
        published.latency.median - plain.latency.median, published.period.p99 - plain.period.p99,
        published.cpu_percent - plain.cpu_percent);
    return 0;
}

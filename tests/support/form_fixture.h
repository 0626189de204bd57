// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Shared pieces of the window tests: a scratch folder for the settings file,
// a recorder in place of the modal boxes, the ways of closing the window, and
// event-loop waiting.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QLineEdit>
#include <QThread>
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/Form1.h"
#include "app/ui_services.h"

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// What the window shows of its settings; the defaults of a first start.
struct ShownSettings {
    QString com = "COM1";
    QString speed = "9600";
    QString parity = "None";
    QString stopbits = "1";
    QString databits = "8";
    bool rts = false;
    bool auto_open = false;
    QString delay = "0";
};

inline void expect_shown(TForm1& form, const ShownSettings& shown)
{
    EXPECT_EQ(form.Combo_com->currentText(), shown.com);
    EXPECT_EQ(form.Combo_speed->currentText(), shown.speed);
    EXPECT_EQ(form.Combo_parity->currentText(), shown.parity);
    EXPECT_EQ(form.Combo_stopbit->currentText(), shown.stopbits);
    EXPECT_EQ(form.Combo_databits->currentText(), shown.databits);
    EXPECT_EQ(form.Check_Rts->isChecked(), shown.rts);
    EXPECT_EQ(form.Check_dtr->isChecked(), shown.auto_open);
    EXPECT_EQ(form.Edit_delay->text(), shown.delay);
    EXPECT_FALSE(form.Port_open);
}

struct RecordedBox {
    BoxKind kind;
    QString caption;
    QString text;
};

// Records every box the program would show; the optional action runs while
// the "box" is open, as the modal loop of a real box would.
class BoxRecorder {
public:
    BoxRecorder()
    {
        set_box_hook([this](BoxKind kind, const QString& caption, const QString& text) {
            boxes.push_back({kind, caption, text});
            if (while_open)
                while_open();
        });
    }
    ~BoxRecorder() { set_box_hook(nullptr); }
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    std::vector<RecordedBox> boxes;
    std::function<void()> while_open;
};

class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "scale-display-test-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string file(const std::string& name) const { return (std::filesystem::path(path) / name).string(); }
    std::filesystem::path path;
};

// A settings file as the window writes it, naming this port.
inline std::string settings_for_port(const std::string& port, const char* auto_open = "0")
{
    return "[Com port]\r\nNumber=" + port +
        "\r\nSpeed, bps=9600\r\nParity=None\r\nStop bits=1\r\nData bits=8\r\nRTS control=0\r\nAuto=" + auto_open +
        "\r\n[Misc]\r\nDelay=0\r\n";
}

// What a window test starts from: a folder of its own for the settings file,
// and the boxes recorded instead of shown.
struct SettingsScratch {
    ScratchFolder folder;
    BoxRecorder boxes;
    std::string ini = folder.file("scale-display.ini");
};

// The operator's ways of closing the window.
struct WayToClose {
    const char* how;
    void (*close)(TForm1&);
};
inline const WayToClose kWaysToClose[] = {
    {"close box", [](TForm1& form) { form.close(); }},
    {"File, Exit", [](TForm1& form) { form.Exit1->trigger(); }},
};

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// A limit no healthy run comes near, however loaded the machine: each wait
// ends as soon as its condition holds, so the limit costs time only when
// something is wrong.
inline constexpr int kGenerousMs = 30000;

// Runs the event loop until the condition holds or the time is up.
inline bool wait_until(const std::function<bool()>& condition, int timeout_ms = kGenerousMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Runs the event loop for a while, as an operator's idle time.
inline void pump_events(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

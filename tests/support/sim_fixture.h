// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window connected to a simulated scale on a pseudo-terminal: what the
// operator sees on one side, what the scale received on the other.

#include <QCheckBox>
#include <QLabel>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "form_fixture.h"
#include "scale_sim/simulator.h"

// The scale and a settings file naming it; the test opens the window.
class WindowOverScale : public ::testing::Test, protected SettingsScratch {
protected:
    ScaleSimulator sim{ScaleSimulator::Options{folder.file("ttyScale"), nullptr}};
    std::unique_ptr<TForm1> form;

    // The port name is the simulator's link, so it stays the same across a
    // hang-up and a new device.
    std::string port() const { return sim.link_path(); }

    // The window on settings that name the scale's port, followed by more.
    void open_window(const std::string& more = "", const char* auto_open = "0")
    {
        write_file(ini, settings_for_port(port(), auto_open) + more);
        form = std::make_unique<TForm1>(ini);
        form->show();
    }

    void connect()
    {
        ASSERT_FALSE(form->Port_open);
        form->BitBtn2->click();
        ASSERT_TRUE(form->Port_open) << (boxes.boxes.empty() ? "" : boxes.boxes.back().text.toStdString());
    }

    void disconnect()
    {
        ASSERT_TRUE(form->Port_open);
        form->BitBtn2->click();
        ASSERT_FALSE(form->Port_open);
    }

    bool weight_shows(const QString& text, int timeout_ms = kGenerousMs)
    {
        return wait_until([&] { return form->Edit_weight->text() == text; }, timeout_ms);
    }

    bool polls_reach(std::size_t count, int timeout_ms = kGenerousMs)
    {
        return wait_until([&] { return sim.count_of(ScaleCommand::poll) >= count; }, timeout_ms);
    }
};

// The window open on the scale's port, not yet connected.
class ConnectedScale : public WindowOverScale {
protected:
    void SetUp() override { open_window(); }
};

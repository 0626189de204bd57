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

inline std::string settings_for_port(const std::string& port, const char* auto_open = "0")
{
    return "[Com port]\r\nNumber=" + port +
        "\r\nSpeed, bps=9600\r\nParity=None\r\nStop bits=1\r\nData bits=8\r\nRTS control=0\r\nAuto=" + auto_open +
        "\r\n[Misc]\r\nDelay=0\r\n";
}

inline std::vector<QWidget*> line_controls(TForm1& form)
{
    return {form.Combo_com,     form.Combo_speed, form.Combo_parity, form.Combo_databits,
            form.Combo_stopbit, form.Check_Rts,   form.Check_dtr};
}

class ConnectedScale : public ::testing::Test {
protected:
    ScratchFolder folder;
    BoxRecorder boxes;
    ScaleSimulator sim{ScaleSimulator::Options{folder.file("ttyScale"), nullptr}};
    std::string ini = folder.file("scale-display.ini");
    std::unique_ptr<TForm1> form;

    // The port name is the simulator's link, so it stays the same across a
    // hang-up and a new device.
    std::string port() const { return sim.link_path(); }

    void SetUp() override
    {
        write_file(ini, settings_for_port(port()));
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

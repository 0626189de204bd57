// SPDX-License-Identifier: GPL-3.0-or-later
#include <QCheckBox>
#include <QComboBox>

#include "app/Form1.h"
#include "app/UpDown.h"
#include "settings/settings_file.h"

// Carries the line settings between the window's controls and the settings file at settings_path_,
// with one StoredSettings record as the form in between. ReadSettings fills the controls from the
// record, and WriteSettings builds a new record from whatever the controls hold at that moment.
void TForm1::ReadSettings()
{
    const StoredSettings settings = read_settings(settings_path_);
    // setEditText shows a stored text as if typed, so one that is not among the box's entries
    // still appears.
    const auto set_text = [](QComboBox* box, const std::string& text) {
        box->setEditText(QString::fromStdString(text));
    };
    set_text(Combo_com, settings.port_name);
    set_text(Combo_parity, settings.parity);
    set_text(Combo_speed, settings.speed);
    set_text(Combo_stopbit, settings.stop_bits);
    set_text(Combo_databits, settings.data_bits);
    Check_Rts->setChecked(settings.control_rts);
    // auto_open lives in Check_dtr here and in WriteSettings; the two must change together.
    Check_dtr->setChecked(settings.auto_open);
    UpDown_delay->setPosition(settings.delay);
}

void TForm1::WriteSettings()
{
    const auto text_of = [](QComboBox* box) { return box->currentText().toStdString(); };
    // C++ requires these designators in the order StoredSettings declares its fields.
    write_settings({.port_name = text_of(Combo_com),
                    .speed = text_of(Combo_speed),
                    .parity = text_of(Combo_parity),
                    .stop_bits = text_of(Combo_stopbit),
                    .data_bits = text_of(Combo_databits),
                    .control_rts = Check_Rts->isChecked(),
                    .auto_open = Check_dtr->isChecked(),
                    .delay = UpDown_delay->position()},
                   settings_path_);
}

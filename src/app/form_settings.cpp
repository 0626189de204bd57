// SPDX-License-Identifier: GPL-3.0-or-later
#include <QCheckBox>
#include <QComboBox>
#include <stdexcept>

#include "app/Form1.h"
#include "app/UpDown.h"
#include "platform/settings_values.h"
#include "platform/ini_file.h"

namespace {

constexpr const char* kPortSection = "Com port";
constexpr const char* kMiscSection = "Misc";

}  // namespace

void TForm1::ReadSettings()
{
    const std::string& path = settings_path_;
    const auto read = [&path](const char* section, const char* key, const char* default_text) {
        return read_profile_string(section, key, default_text, path);
    };
    const auto set_text = [](QComboBox* box, const std::string& text) {
        box->setEditText(QString::fromStdString(text));
    };

    set_text(Combo_com, read(kPortSection, "Number", "COM1"));
    set_text(Combo_parity, read(kPortSection, "Parity", "None"));
    set_text(Combo_speed, read(kPortSection, "Speed, bps", "9600"));
    set_text(Combo_stopbit, read(kPortSection, "Stop bits", "1"));
    set_text(Combo_databits, read(kPortSection, "Data bits", "8"));
    const bool rts = setting_to_bool(read(kPortSection, "RTS control", ""), false);
    const bool auto_open = setting_to_bool(read(kPortSection, "Auto", ""), false);
    Check_Rts->setChecked(rts);
    Check_dtr->setChecked(auto_open);
    UpDown_delay->setPosition(delay_position_from_setting(setting_to_int(read(kMiscSection, "Delay", ""), 0)));
}

void TForm1::WriteSettings()
{
    const std::string& path = settings_path_;
    const auto write = [&path](const char* section, const char* key, const std::string& value) {
        if (!write_profile_string(section, key, value, path))
            throw std::runtime_error("Unable to write to " + path);
    };
    const auto text_of = [](QComboBox* box) { return box->currentText().toStdString(); };
    const auto flag_of = [](QCheckBox* check) { return std::string(check->isChecked() ? "1" : "0"); };

    write(kPortSection, "Number", text_of(Combo_com));
    write(kPortSection, "Speed, bps", text_of(Combo_speed));
    write(kPortSection, "Parity", text_of(Combo_parity));
    write(kPortSection, "Stop bits", text_of(Combo_stopbit));
    write(kPortSection, "Data bits", text_of(Combo_databits));
    write(kPortSection, "RTS control", flag_of(Check_Rts));
    write(kPortSection, "Auto", flag_of(Check_dtr));
    write(kMiscSection, "Delay", std::to_string(UpDown_delay->position()));
}

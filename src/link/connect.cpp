// SPDX-License-Identifier: GPL-3.0-or-later
#include <QCheckBox>
#include <QComboBox>
#include <QTimer>
#include <chrono>
#include <thread>

#include "app/Form1.h"
#include "link/line_params.h"
#include "app/ui_services.h"

namespace {

// Opens and closes the serial port at the operator's click. BitBtn2Click does nothing while a line
// box is empty, and otherwise chooses by Port_open between Connect and Disconnect. Those two
// change the flag together with the status text, the line controls and Timer_UART.
constexpr auto kDisconnectPause = std::chrono::milliseconds(20);

// The busy-port message, in the language of the stations it was written for.
const char* const kPortBusyText = "Избраният COM порт за везна 1 се използува от друга програма!";

}  // namespace

void TForm1::BitBtn2Click()
{
    for (QComboBox* box : {Combo_com, Combo_speed, Combo_parity, Combo_databits, Combo_stopbit})
        if (box->currentText().isEmpty())
            return;
    if (Port_open)
        Disconnect();
    else
        Connect();
}

void TForm1::Connect()
{
    const std::string port_name = Combo_com->currentText().toStdString();
    Com_Port.params.DeviceName = port_name;

    // Probed before the other texts are read, so a busy port is reported even if the speed is
    // mistyped.
    if (!probe_exclusive_open(port_name)) {
        show_message_box(QString::fromUtf8(kPortBusyText));
        set_status_text(" is CLOSED");
        Port_open = false;
        set_line_controls_enabled(true);
        Timer_UART->stop();
        return;
    }

    const LineTexts texts{
        Combo_speed->currentText().toStdString(),
        Combo_parity->currentText().toStdString(),
        Combo_stopbit->currentText().toStdString(),
        Combo_databits->currentText().toStdString(),
    };
    // A refused text ends the attempt before the port is opened; a ConversionError leaves through
    // the caller instead.
    if (!apply_line_parameters(texts, Com_Port.params))
        return;

    Com_Port.open();
    // Set only after open() has returned: an exception from it would leave Port_open as it was.
    set_status_text(" is OPEN");
    Port_open = true;
    set_line_controls_enabled(false);
    Timer_UART->start();
}

void TForm1::Disconnect()
{
    // Holds the calling thread for 20 ms here and again after the close, so a disconnect takes at
    // least 40 ms.
    std::this_thread::sleep_for(kDisconnectPause);
    set_status_text(" is CLOSED");
    Port_open = false;
    Com_Port.close();
    std::this_thread::sleep_for(kDisconnectPause);
    set_line_controls_enabled(true);
    Timer_UART->stop();
}

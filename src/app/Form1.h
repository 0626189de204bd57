// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's one window: its controls, its life and the settings file.
// The handlers of the link and the scale hand over to the toolkit-free steps
// of link/ (which use scale/'s protocol); those see the window only through
// link/'s WindowView, which FormView plays here.

#include <QMainWindow>
#include <array>
#include <exception>
#include <memory>
#include <string>

#include "app/form_view.h"
#include "link/guarded_step.h"
#include "link/scale_link.h"
#include "publish/publisher.h"
#include "serial/serial_port.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QStatusBar;
class QTimer;
class UpDown;

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // settings_path: the settings file beside the program.
    explicit TForm1(std::string settings_path, QWidget* parent = nullptr);
    ~TForm1() override;

    // Controls, named as the operator's documentation names them; beside
    // each, what the operator sees.
    QMenuBar* MainMenu1;
    QMenu* File1;  // "File"
    QAction* Exit1;  // "Exit"
    // The line row.
    QLabel* Label2;  // "COM name"
    QLabel* Label3;  // "COM speed"
    QLabel* Label4;  // "Parity"
    QLabel* Label5;  // "Data Bits"
    QLabel* Label6;  // "Stop bits"
    QLabel* Label1;  // "Timeout, ms"
    QComboBox* Combo_com;  // the port name
    QComboBox* Combo_speed;
    QComboBox* Combo_parity;
    QComboBox* Combo_databits;
    QComboBox* Combo_stopbit;
    // The timeout, 0 to 999: kept in the settings file, used by nothing.
    QLineEdit* Edit_delay;
    UpDown* UpDown_delay;  // its arrows
    QPushButton* BitBtn2;  // "Connect", for connect and disconnect alike
    QCheckBox* Check_Rts;  // "Control RTS": kept in the settings file, used by nothing
    QCheckBox* Check_dtr;  // "Auto open": connect as the window opens
    // The weight group.
    QGroupBox* GroupBox2;  // "CURRENT WEIGHT SCALE 1"
    QLineEdit* Edit_weight;  // the weight in large digits
    QLabel* Label9;  // "kg"
    QPushButton* Butt_tare;  // "Tare"
    QPushButton* Butt_zeroing;  // "Zero"
    // The status bar: the port and its state, publishing, the lock file, one spare.
    QStatusBar* StatusBar1;
    std::array<QLabel*, 4> StatusPanels;
    QTimer* Timer_UART;  // the poll beat

    SerialPort Com_Port;

    // The window's life (app/).
    void FormCreate();
    void FormClose();
    void Exit1Click();
    void Combo_speedKeyPress(char& Key);
    void Combo_databitsKeyPress(char& Key);
    void Combo_stopbitKeyPress(char& Key);
    void ReadSettings();
    void WriteSettings();
    // Publishing the readings to an MQTT broker, when the settings file
    // names one; its state shows in the second status panel.
    void StartPublishing();

    // The link and the scale (forwarded to link/ and scale/).
    void BitBtn2Click();
    void Timer_UARTTimer();
    void Butt_tareClick();
    void Butt_zeroingClick();
    void Com_PortRxChar(int Count);

    const std::string& decimal_separator() const { return decimal_separator_; }

    // The five line-parameter boxes in LineBox order; with the two check
    // boxes after them, the seven controls locked while connected.
    std::array<QComboBox*, 5> line_boxes() const;
    std::array<QWidget*, 7> line_controls() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
#ifdef Q_OS_WIN
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
#endif

private:
    void create_controls();
    void create_menu();
    void create_line_row(QWidget* client);
    void create_weight_group(QWidget* client);
    void create_status_bar();
    void bind_events();

    // Every handler runs through here (link/guarded_step.h).
    template <typename Handler>
    bool guarded(Handler&& handler) noexcept
    {
        return run_guarded(link_, std::forward<Handler>(handler));
    }
    void report(std::exception_ptr error) noexcept
    {
        link_.report(error);
    }

    // Set when the desktop session ends: the window then closes without
    // FormClose, so nothing is written and no box can hold up the end.
    bool session_ending_ = false;
    std::string settings_path_;
    // A save has failed in this run: the next failing close offers to leave
    // without saving, so that a file nobody can write never traps the operator.
    bool settings_write_failed_ = false;
    std::string decimal_separator_;
    FormView view_{*this};
    ScaleLink link_{view_, Com_Port};
    std::unique_ptr<Publisher> publisher_;

public:
    // The connected flag, as the link keeps it: the window and its tests
    // read it, only the link's steps change it. Declared after the link,
    // which must exist before it can be referred to.
    const bool& Port_open = link_.port_open();
};

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The port-name box: its fixed entries (serial/fixed_ports.h), and after them, each
// time the list opens, the serial ports present at that moment, so an
// operator sees the name of a USB adapter instead of having to know it.
// The text in the box, typed or stored, is never changed by this.

#include <QComboBox>
#include <functional>
#include <string>
#include <vector>

class PortBox : public QComboBox {
public:
    using Scan = std::function<std::vector<std::string>()>;
    PortBox(QWidget* parent, Scan scan);

    void showPopup() override;

private:
    Scan scan_;
    int fixed_entries_ = 0;
};

// Where the ports are looked for: "/", or the folder that
// SCALE_DISPLAY_DEVICE_ROOT names (a test's own sys/class/tty and dev).
std::string device_root();

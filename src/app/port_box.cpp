// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/port_box.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStyle>
#include <algorithm>
#include <cstdlib>

#include "serial/fixed_ports.h"

PortBox::PortBox(QWidget* parent, Scan scan) : QComboBox(parent), scan_(std::move(scan))
{
    for (const std::string& name : fixed_port_names())
        addItem(QString::fromStdString(name));
    fixed_entries_ = count();
}

void PortBox::showPopup()
{
    const QString text = currentText();
    const int cursor = lineEdit() ? lineEdit()->cursorPosition() : 0;
    {
        // Nothing outside learns of the entries coming and going.
        const QSignalBlocker quiet(this);
        while (count() > fixed_entries_)
            removeItem(count() - 1);
        try {
            for (const std::string& name : scan_())
                addItem(QString::fromStdString(name));
        } catch (...) {
            // A port list that cannot be read leaves the fixed entries.
        }
        if (currentText() != text) {
            setEditText(text);
            lineEdit()->setCursorPosition(cursor);
        }
    }
    // The open list as wide as its longest entry, never narrower than the box.
    int widest = 0;
    for (int i = 0; i < count(); ++i)
        widest = std::max(widest, view()->fontMetrics().horizontalAdvance(itemText(i)));
    const int margins = 2 * view()->frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 16;
    view()->setMinimumWidth(std::max(width(), widest + margins));
    QComboBox::showPopup();
}

// The desktop test needs this: it cannot make devices under the real /sys
// and /dev. It is harmless in the shipped program, as it only changes which
// names the list shows; what opens a port is the serial layer, which looks
// up the typed name under /dev as always.
std::string device_root()
{
    const char* root = std::getenv("SCALE_DISPLAY_DEVICE_ROOT");
    return root && *root ? root : "/";
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include <QLineEdit>

#include "app/Form1.h"
#include "scale/receive_block.h"
#include "scale/weight_text.h"

void TForm1::Com_PortRxChar(int Count)
{
    receive_block(Com_Port, Count, [this](const Reading& reading) {
        Edit_weight->setText(QString::fromStdString(weight_text(reading.magnitude, decimal_separator_)));
        if (reading.negative)
            Edit_weight->setText("-" + Edit_weight->text());
        // A text wider than the box shows its start, as a left-aligned
        // display should, not its end where setText leaves the cursor.
        Edit_weight->setCursorPosition(0);
    });
}

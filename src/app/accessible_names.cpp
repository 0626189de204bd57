// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/accessible_names.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <utility>

#include "app/Form1.h"
#include "app/UpDown.h"

void give_accessible_names(TForm1& form)
{
    const std::pair<QLabel*, QWidget*> captions[] = {
        {form.Label2, form.Combo_com},      {form.Label3, form.Combo_speed},   {form.Label4, form.Combo_parity},
        {form.Label5, form.Combo_databits}, {form.Label6, form.Combo_stopbit}, {form.Label1, form.Edit_delay},
    };
    for (const auto& [label, control] : captions) {
        // Screen readers on Linux take the caption from the "labelled by"
        // relation the buddy gives (a box's own name there is its text);
        // on Windows they read the accessible name.
        label->setBuddy(control);
        control->setAccessibleName(label->text());
    }
    form.UpDown_delay->upButton()->setAccessibleName("Increase timeout");
    form.UpDown_delay->downButton()->setAccessibleName("Decrease timeout");
    form.Edit_weight->setAccessibleName("Current weight");
    form.Edit_weight->setAccessibleDescription(form.Label9->text());
}

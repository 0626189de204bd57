// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/form_view.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include "app/Form1.h"
#include "app/ui_services.h"

// Carries out the link's window calls on the form's widgets, converting between UTF-8 std::string
// and QString on the way. It keeps no copy of anything, so a text read here is what the control
// holds at the time of the call.
std::string FormView::line_text(LineBox box) const
{
    // The enum value is the index into line_boxes(), so both orders must agree; otherwise another
    // box's text would be returned without any error.
    return form_.line_boxes()[static_cast<std::size_t>(box)]->currentText().toStdString();
}

void FormView::set_status_text(const std::string& text)
{
    form_.StatusPanels[0]->setText(QString::fromStdString(text));
}

void FormView::set_lock_text(const std::string& text)
{
    form_.StatusPanels[2]->setText(QString::fromStdString(text));
}

void FormView::set_line_controls_enabled(bool enabled)
{
    for (QWidget* control : form_.line_controls())
        control->setEnabled(enabled);
}

void FormView::start_poll_timer()
{
    form_.Timer_UART->start();
}
void FormView::stop_poll_timer()
{
    form_.Timer_UART->stop();
}

std::string FormView::weight_text() const
{
    return form_.Edit_weight->text().toStdString();
}

void FormView::set_weight_text(const std::string& text)
{
    form_.Edit_weight->setText(QString::fromStdString(text));
    // A text wider than the box shows its start, as a left-aligned display
    // should, not its end where setText leaves the cursor.
    form_.Edit_weight->setCursorPosition(0);
}

// The leading :: reaches the free function of the same name; without it this method would call
// itself without end.
void FormView::show_error_box(const std::string& text)
{
    ::show_error_box(text);
}
void FormView::show_message_box(const std::string& text)
{
    ::show_message_box(QString::fromStdString(text));
}

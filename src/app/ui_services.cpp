// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ui_services.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>

#include "platform/program_path.h"

namespace {

// Shows the program's modal boxes and passes serial notifications to the UI thread. Error and
// message boxes both go through run_box, which calls the hook instead of opening a box when one is
// set; the close question builds its own box and does not consult the hook. g_error_box_open is
// set for as long as run_box takes, so an error raised from within the box's own event loop is
// dropped.
BoxHook& box_hook()
{
    static BoxHook hook;
    return hook;
}

bool g_error_box_open = false;

void run_box(BoxKind kind, const QString& text)
{
    const QString caption = application_title();
    if (box_hook()) {
        box_hook()(kind, caption, text);
        return;
    }
    const auto icon = kind == BoxKind::Error ? QMessageBox::Critical : QMessageBox::NoIcon;
    QMessageBox box(icon, caption, text, QMessageBox::Ok);
    box.exec();
}

}  // namespace

QString application_title_of(std::string_view program_path)
{
    const QString name = QString::fromStdString(program_file_stem(program_path));
    if (name.isEmpty())
        return name;
    // The first character as it stands (one or two UTF-16 units), every
    // later letter in lower case, whatever its script.
    const qsizetype first = name.front().isHighSurrogate() && name.size() > 1 ? 2 : 1;
    // A stem "SCALE" gives "Scale", while "sCALE" gives "scale", as the first letter is not
    // raised.
    return name.left(first) + name.mid(first).toLower();
}

QString application_title()
{
    static const QString title = application_title_of(running_program_path());
    return title;
}

std::string error_box_text(const std::string& text)
{
    // The cast makes the bytes of non-ASCII UTF-8 letters count as 128 and up; as negative chars
    // they would sort before "." and get no full stop. A closing ")" is 41, below the 46 of ".",
    // so it gets none either.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.')
        return text + ".";
    return text;
}

void show_error_box(const std::string& text)
{
    if (g_error_box_open)
        return;
    g_error_box_open = true;
    try {
        run_box(BoxKind::Error, QString::fromStdString(error_box_text(text)));
    } catch (...) {
        // A box that cannot be shown must not take the event loop down with it.
    }
    // Reached after a caught exception too, so a failed box does not silence later errors.
    g_error_box_open = false;
}

bool error_box_is_open()
{
    return g_error_box_open;
}

bool ask_close_without_saving(const std::string& error_text)
{
    const QString caption = application_title();
    const QString text = QString::fromStdString(error_box_text(error_text)) +
        "\n\nThe settings could not be saved. Close without saving them?";
    QMessageBox box(QMessageBox::Warning, caption, text);
    QPushButton* leave = box.addButton("Close without saving", QMessageBox::DestructiveRole);
    QPushButton* stay = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(stay);
    // Escape and closing the box count as Cancel, so only a click on the other button returns
    // true.
    box.setEscapeButton(stay);
    box.exec();
    return box.clickedButton() == leave;
}

void show_message_box(const QString& text)
{
    run_box(BoxKind::Message, text);
}

SerialPort::Dispatcher ui_thread_dispatcher()
{
    return [](std::function<void()> notification) {
        // Queued even when called on the UI thread itself: the notification runs later, from the
        // event loop, never inside the caller.
        QMetaObject::invokeMethod(qApp, std::move(notification), Qt::QueuedConnection);
    };
}

void set_box_hook(BoxHook hook)
{
    box_hook() = std::move(hook);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/typed_key_filter.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <utility>

#include "app/key_filter.h"

namespace {

// The X server gives the Delete key the character U+007F. It edits like the
// arrows and Home do, and is no more a typed character than they are.
constexpr char16_t kDeleteCharacter = 0x7F;

bool types_a_character(const QKeyEvent& event)
{
    const QString text = event.text();
    if (text.isEmpty() || text == QChar(kDeleteCharacter))
        return false;
    // Tab and Shift+Tab move the focus before any box sees them as typing.
    return event.key() != Qt::Key_Tab && event.key() != Qt::Key_Backtab;
}

}  // namespace

TypedKeyFilter::TypedKeyFilter(QComboBox* box, KeyPress key_press, int max_typed)
    : QObject(box),
      box_(box),
      key_press_(std::move(key_press)),
      max_typed_(max_typed)
{
    // An editable box holds the focus itself and hands each key and each
    // input-method text to its edit field directly, past any filter on the
    // field: the box is where they can be stopped. An open list has the
    // keys to itself.
    box_->installEventFilter(this);
    box_->view()->installEventFilter(this);
}

bool TypedKeyFilter::refuses(const QString& typed) const
{
    for (const QChar c : typed) {
        // Characters beyond ASCII never pass; the handler sees a stand-in.
        char key = c.unicode() < 0x80 ? static_cast<char>(c.unicode()) : '\x01';
        key_press_(key);
        if (key == kEscapeKey)
            return true;
    }
    return false;
}

bool TypedKeyFilter::leaves_no_room(const QString& typed) const
{
    if (max_typed_ <= 0)
        return false;
    // Backspace, line feed and carriage return pass the handler but insert nothing.
    qsizetype inserted = 0;
    for (const QChar c : typed)
        inserted += c.isPrint() ? 1 : 0;
    const QLineEdit* edit = box_->lineEdit();
    return inserted > 0 && edit->text().size() - edit->selectedText().size() + inserted > max_typed_;
}

bool TypedKeyFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* key_event = static_cast<QKeyEvent*>(event);
        if (!types_a_character(*key_event))
            return false;
        if (refuses(key_event->text())) {
            if (box_->view()->isVisible())
                box_->hidePopup();
            return true;
        }
        // In the open list a typed digit only searches the list.
        return watched == box_ && leaves_no_room(key_event->text());
    }
    if (event->type() == QEvent::InputMethod && watched == box_) {
        const QString committed = static_cast<QInputMethodEvent*>(event)->commitString();
        return !committed.isEmpty() && (refuses(committed) || leaves_no_room(committed));
    }
    return false;
}

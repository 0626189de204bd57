// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/edited_text_guard.h"

#include <QLineEdit>
#include <algorithm>

EditedTextGuard::EditedTextGuard(QLineEdit* edit, int max_length)
    : QObject(edit),
      edit_(edit),
      max_length_(max_length),
      last_text_(edit->text())
{
    connect(edit, &QLineEdit::textEdited, this, [this] { edited(); });
    // The field's own text, not the signal's: a change made while an edit is
    // handled is reported after it with the text of before.
    connect(edit, &QLineEdit::textChanged, this, [this] { last_text_ = edit_->text(); });
}

void EditedTextGuard::edited()
{
    const QString text = edit_->text();
    const qsizetype cursor = edit_->cursorPosition();

    QString kept;
    qsizetype kept_cursor = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n')
            continue;
        kept += text[i];
        if (i < cursor)
            ++kept_cursor;
    }

    if (max_length_ > 0) {
        // A text that was already longer (from the settings file) may keep
        // its length, but no edit makes it grow.
        const qsizetype room = std::max<qsizetype>(max_length_, last_text_.size());
        if (kept.size() > room) {
            // The inserted characters end at the cursor: their tail goes.
            qsizetype excess = kept.size() - room;
            qsizetype from = std::max<qsizetype>(0, kept_cursor - excess);
            if (from > 0 && kept[from].isLowSurrogate()) {
                --from;  // never half a character
                ++excess;
            }
            kept.remove(from, excess);
            kept_cursor = from;
        }
    }

    if (kept == text)
        return;
    edit_->setText(kept);
    edit_->setCursorPosition(static_cast<int>(kept_cursor));
}

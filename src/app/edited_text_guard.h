// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Holds what reaches a box's edit field other than by typing (a paste by
// Ctrl+V, Shift+Insert or the context menu, a drop, the middle button) to
// the rules typing keeps: no line break ever, since the settings file could
// not store it, and, in a box with a length limit, no more characters than
// the box has room for; the end of a longer insertion is cut off, as the
// system's own edit fields do. A text set by the program itself, such as a
// long value read from the settings file, is left as it is.

#include <QObject>
#include <QString>

class QLineEdit;

class EditedTextGuard : public QObject {
public:
    // max_length: the most characters an edit may leave; 0 for any number.
    explicit EditedTextGuard(QLineEdit* edit, int max_length = 0);

private:
    void edited();

    QLineEdit* edit_;
    int max_length_;
    // The text as it stood before the edit that is being handled: the
    // field reports an edit before it reports the change.
    QString last_text_;
};

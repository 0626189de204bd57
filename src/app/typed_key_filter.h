// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Puts a key-press handler in front of an editable drop-down box: every
// character typed into the box goes through the handler first, and one it
// turns into Escape is not entered (the handlers here only ever refuse, so
// no other replacement is typed in its place). Keys that type no character
// (arrows, Home, End, Delete, Tab) pass untouched.

#include <QObject>
#include <functional>

class QComboBox;

class TypedKeyFilter : public QObject {
public:
    using KeyPress = std::function<void(char& key)>;

    // max_typed: the most characters the box takes by typing; 0 for any number.
    TypedKeyFilter(QComboBox* box, KeyPress key_press, int max_typed = 0);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool refuses(const QString& typed) const;
    bool leaves_no_room(const QString& typed) const;

    QComboBox* box_;
    KeyPress key_press_;
    int max_typed_;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An up-down spinner bound to an edit box: its arrows, or the up and down
// keys while the edit box has the focus, step a position within a range and
// write it into the edit box. Qt has no stand-alone spinner of this kind.

#include <QWidget>

class QLineEdit;
class QToolButton;

class UpDown : public QWidget {
    Q_OBJECT
public:
    UpDown(QWidget* parent, QLineEdit* associate, int minimum, int maximum);

    int position() const { return position_; }
    // Moves to the nearest bound when outside the range; no wrap-around.
    void setPosition(int position);
    QToolButton* upButton() const { return up_; }
    QToolButton* downButton() const { return down_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QLineEdit* associate_;
    QToolButton* up_;
    QToolButton* down_;
    int minimum_;
    int maximum_;
    int position_;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/UpDown.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <algorithm>

// Arrow clicks and Up/Down key presses all go through setPosition, which stores the new number and
// rewrites the edit box in one step, so the two move together.
UpDown::UpDown(QWidget* parent, QLineEdit* associate, int minimum, int maximum)
    : QWidget(parent),
      associate_(associate),
      up_(new QToolButton(this)),
      down_(new QToolButton(this)),
      minimum_(minimum),
      maximum_(maximum),
      position_(minimum)
{
    for (QToolButton* button : {up_, down_}) {
        button->setAutoRepeat(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setIconSize(QSize(7, 7));
    }
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    connect(up_, &QToolButton::clicked, this, [this] { setPosition(position_ + 1); });
    connect(down_, &QToolButton::clicked, this, [this] { setPosition(position_ - 1); });
    associate_->installEventFilter(this);
    // Replaces whatever text the edit box was created with by the minimum.
    setPosition(minimum);
}

void UpDown::setPosition(int position)
{
    // In a range of 0 to 999, a step up from 999 asks for 1000 and stays at 999; std::clamp needs
    // minimum_ not above maximum_.
    position_ = std::clamp(position, minimum_, maximum_);
    associate_->setText(QString::number(position_));
}

bool UpDown::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == associate_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            setPosition(position_ + (key == Qt::Key_Up ? 1 : -1));
            // Consumes the key, so the edit box does not handle it as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void UpDown::resizeEvent(QResizeEvent*)
{
    // The lower button takes the odd pixel: a height of 21 splits into 10 and 11.
    const int upper = height() / 2;
    up_->setGeometry(0, 0, width(), upper);
    down_->setGeometry(0, upper, width(), height() - upper);
}

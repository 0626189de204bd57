// SPDX-License-Identifier: GPL-3.0-or-later
// Another program's window for the desktop tests to drag a text from: one
// line of text, all of it selected, that may be dragged away (XDND).
//   drag_source TEXT X Y    the window's top left corner at X, Y
// Prints "ready" once the window is shown, then, while a drag is on, each
// answer of the window under it: "accepted" (a drop there would be taken)
// or "refused". A release drops only after an "accepted", so the tests
// wait for that answer from the box before they release.

#include <QApplication>
#include <QDrag>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <cstdio>

namespace {

void say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Drags its selected text as a text editor does, and tells what the
// target answered; it takes no drops itself, so every "accepted" is
// another window's.
class DragSource : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    // The line edit's own handling would drop the selection on a press.
    void mousePressEvent(QMouseEvent* event) override
    {
        pressed_at_ = event->position().toPoint();
        dragging_ = false;
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (dragging_ || !(event->buttons() & Qt::LeftButton) ||
            (event->position().toPoint() - pressed_at_).manhattanLength() < QApplication::startDragDistance())
            return;
        dragging_ = true;
        auto* drag = new QDrag(this);
        auto* dragged = new QMimeData;
        dragged->setText(text());
        drag->setMimeData(dragged);
        connect(drag, &QDrag::actionChanged,
                [](Qt::DropAction action) { say(action == Qt::IgnoreAction ? "refused" : "accepted"); });
        drag->exec(Qt::CopyAction);
    }

private:
    QPoint pressed_at_;
    bool dragging_ = false;
};

}  // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: drag_source TEXT X Y\n");
        return 2;
    }
    DragSource source(QString::fromLocal8Bit(argv[1]));
    source.setWindowTitle("drag source");
    source.setAcceptDrops(false);
    source.setGeometry(QString(argv[2]).toInt(), QString(argv[3]).toInt(), 240, 40);
    source.show();
    source.activateWindow();
    source.setFocus();
    source.selectAll();
    QTimer::singleShot(0, [] { say("ready"); });
    return QApplication::exec();
}

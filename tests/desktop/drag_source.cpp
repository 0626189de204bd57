// SPDX-License-Identifier: GPL-3.0-or-later
// Another program's window for the desktop tests to drag a text from: one
// line of text, all of it selected, that may be dragged away (XDND).
//   drag_source TEXT X Y    the window's top left corner at X, Y
// Prints "ready" once the window is shown.

#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: drag_source TEXT X Y\n");
        return 2;
    }
    QLineEdit source(QString::fromLocal8Bit(argv[1]));
    source.setWindowTitle("drag source");
    source.setDragEnabled(true);
    source.setGeometry(QString(argv[2]).toInt(), QString(argv[3]).toInt(), 240, 40);
    source.show();
    source.activateWindow();
    source.setFocus();
    source.selectAll();
    QTimer::singleShot(0, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    return QApplication::exec();
}

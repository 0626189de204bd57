// SPDX-License-Identifier: GPL-3.0-or-later
// The least a Qt Widgets program does to show a window of the display's
// size: the yardstick bench/start-time.sh measures the display's start
// against. Built with the same flags and libraries as the display.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle("BARE WINDOW");
    window.resize(603, 289);
    window.show();
    return QApplication::exec();
}

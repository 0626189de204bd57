// SPDX-License-Identifier: GPL-3.0-or-later
// Yardsticks for bench/start-time.sh, built with the same flags and
// libraries as the display:
//   bench_bare_window       a Qt main window of the display's size with one
//                           96 px label, the least a window that shows a
//                           weight in large digits pays;
//   bench_bare_text_window  the same with a File menu and a line of text,
//                           the least a window that shows any text pays
//                           (the font set-up and the menu bar's picture).
#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QStatusBar>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle("BARE WINDOW");
    auto* weight = new QLabel("0.0", &window);
    QFont digits = weight->font();
    digits.setPixelSize(96);
    weight->setFont(digits);
    window.setCentralWidget(weight);
#ifdef BARE_WITH_TEXT
    window.menuBar()->addMenu("File")->addAction("Exit");
    window.statusBar()->showMessage("COM1 is CLOSED");
#endif
    window.resize(603, 289);
    window.show();
    return QApplication::exec();
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QScreen>

#include "app/Form1.h"
#include "platform/ini_file.h"
#include "platform/program_path.h"

// Starts Qt, shows the main window centred, with its settings path derived from the program's own
// path, and runs the event loop until the program ends.
int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    // Made after the QApplication, which Qt requires before any widget, and destroyed before it.
    TForm1 Form1(settings_path_for(running_program_path()));
    // Centred on the desktop when first shown.
    const QRect desktop = Form1.screen()->availableGeometry();
    Form1.move(desktop.center() - Form1.rect().center());
    Form1.show();
    return QApplication::exec();
}

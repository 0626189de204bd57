// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/icons.h"

#include <QImageReader>
#include <QPixmap>
#include <QString>

namespace {

// A PNG read as one: left to guess a picture's format, Qt first loads every
// image-format plugin there is (the SVG one with the SVG module among them)
// to ask each of them.
QPixmap read_png(const QString& path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

}  // namespace

QIcon program_icon()
{
    // Each size drawn for itself, so the task bar's 16 pixels are no blurred 128.
    QIcon icon;
    for (const int size : {SCALE_DISPLAY_ICON_SIZES})
        icon.addPixmap(read_png(QStringLiteral(":/icons/scale-display-%1.png").arg(size)));
    return icon;
}

QIcon connect_icon()
{
    return QIcon(read_png(QStringLiteral(":/icons/connect-16.png")));
}

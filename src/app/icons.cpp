// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/icons.h"

#include <QImageReader>

QPixmap png_picture(const QString& path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

QIcon program_icon()
{
    // Each size drawn for itself, so the task bar's 16 pixels are no blurred 128.
    QIcon icon;
    for (const int size : {SCALE_DISPLAY_ICON_SIZES})
        icon.addPixmap(png_picture(QStringLiteral(":/icons/scale-display-%1.png").arg(size)));
    return icon;
}

QIcon connect_icon()
{
    return QIcon(png_picture(QStringLiteral(":/icons/connect-16.png")));
}

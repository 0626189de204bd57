// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's two pictures, from PNGs rendered at build time.

#include <QIcon>
#include <QPixmap>
#include <QString>

// The program icon, one picture per size from 16 to 128 pixels.
QIcon program_icon();

// The 16-pixel plug and socket on "Connect".
QIcon connect_icon();

// A picture known to be a PNG, read as one: left to guess a picture's
// format, Qt first loads every image-format plugin there is (the SVG one
// with the SVG module among them) to ask each of them.
QPixmap png_picture(const QString& path);

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's two pictures, from PNGs rendered at build time.

#include <QIcon>

// The program icon, one picture per size from 16 to 128 pixels.
QIcon program_icon();

// The 16-pixel plug and socket on "Connect".
QIcon connect_icon();

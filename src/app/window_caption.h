// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window's caption. The desktop tests and the Wine cases find the
// window by it and read it from this line (tools/screen_and_scale.py), so it
// stays one plain string literal here.

inline constexpr char kWindowCaption[] = "KORVID-40 - SCALE DISPLAY";

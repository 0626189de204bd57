// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The look the window asks of the system's style, given as a thin layer over
// that style rather than as style sheets: a style sheet puts a second,
// slower style engine under every widget it touches, and costs start time
// and memory for three settings. The layer also keeps Qt from loading every
// image-format plugin at start: it reads Fusion's group box frame as the PNG
// it is, and the menu bar's overflow arrow only when that is drawn.

class QCheckBox;

// Makes the application's style the window style, over the style it has
// now; once is enough, later calls do nothing.
void use_window_style();

// The two check boxes sit in rows 10 pixels high: a small indicator keeps
// them whole.
void use_small_indicator(QCheckBox* check);

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class TForm1;

// Names the window's controls for screen readers: each caption above a box
// names that box, so the box reads as "COM speed, 9600" and not as a bare
// "9600"; the weight box reads as the current weight.
void give_accessible_names(TForm1& form);

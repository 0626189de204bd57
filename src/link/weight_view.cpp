// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/weight_view.h"

#include "scale/weight_text.h"

void show_reading(WeightView& box, const Reading& reading, std::string_view decimal_separator)
{
    box.set_weight_text(weight_text(reading.magnitude, decimal_separator));
    if (reading.negative) {
        // Read back: the sign goes before what the box shows. (Not "-" + text,
        // which g++ 12 at -O3 wrongly takes for an overlapping copy.)
        std::string shown = box.weight_text();
        shown.insert(0, 1, '-');
        box.set_weight_text(shown);
    }
}

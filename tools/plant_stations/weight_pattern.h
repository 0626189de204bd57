// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The load a station's scale carries over time: a truck driving on, the
// reading overshooting and settling, a while steady, driving off, empty.
// Each station has its own load and its own point in the cycle, so that the
// stations of a plant never move together.

#include <chrono>

#include "scale/reply_frame.h"

Reading station_load(int station, std::chrono::milliseconds since_start);

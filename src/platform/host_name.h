// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// The computer's name; "station" when the system gives none.
std::string host_name();

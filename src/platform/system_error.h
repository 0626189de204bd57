// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <string>

// The system's text for an error code, without trailing blanks, control
// characters and full stops, ready to go into "(%d), %s".
std::string system_error_text(int code);

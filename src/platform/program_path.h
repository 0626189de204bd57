// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <string>
#include <string_view>

// Full path of the running program's file.
std::string running_program_path();

// The caption of the program's boxes: the file name without its folder and
// without everything from its first ".", first letter kept, the rest lower case.
std::string application_title(std::string_view program_path);

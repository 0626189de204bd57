// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <string>
#include <string_view>

// Full path of the running program's file.
std::string running_program_path();

// The program file's name without its folder and without everything from its
// first "." on, as UTF-8. The folder separators are the system's own.
std::string program_file_stem(std::string_view program_path);

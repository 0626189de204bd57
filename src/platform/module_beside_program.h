// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A shared object of the program's own, loaded from the program's folder by
// its full path: no search path, nothing the environment names. (POSIX.)

#include <string>

enum class ModuleProblem { none, missing, not_trusted, unusable };

struct LoadedSymbol {
    void* address = nullptr;  // null when problem says why
    ModuleProblem problem = ModuleProblem::none;
    std::string detail;  // the file and what the system said, for a tooltip
};

// Opens <program's folder>/file_name, refuses it unless it belongs to root
// or the running user and is closed to others for writing, loads it from
// that same descriptor and finds symbol in it. The module stays loaded for
// the process's life.
LoadedSymbol load_symbol_beside_program(const char* file_name, const char* symbol);

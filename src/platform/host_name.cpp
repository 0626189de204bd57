// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/host_name.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

std::string host_name()
{
#ifdef _WIN32
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    // On success size changes from the buffer's room to the name's length without its terminator.
    if (GetComputerNameA(name, &size))
        return std::string(name, size);
    return "station";
#else
    char name[256] = {};
    // The byte held back stays zero, ending a truncated name.
    if (gethostname(name, sizeof name - 1) == 0 && name[0] != '\0')
        return name;
    return "station";
#endif
}

# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows program is one static .exe: Qt, OpenSSL and the C++ runtime are
# linked into it. Each function and datum in a section of its own, and the
# linker drops the sections nothing reaches, which is most of each library.
if(MINGW)
    add_compile_options(-ffunction-sections -fdata-sections)
    add_link_options(-Wl,--gc-sections)
endif()

# SPDX-License-Identifier: GPL-3.0-or-later
# The sanitizer builds' compiler flags, for every preset that uses them.
# SCALE_DISPLAY_SANITIZE names the runtimes as -fsanitize= takes them
# ("address,undefined", "thread"). Every target is instrumented, the test
# framework built from source too, and the flags reach the link as well.
set(SCALE_DISPLAY_SANITIZE "" CACHE STRING
    "Sanitizers to build with, as -fsanitize= takes them (address,undefined or thread); empty for none")
if(NOT SCALE_DISPLAY_SANITIZE)
    return()
endif()
if(MSVC OR WIN32)
    message(FATAL_ERROR "SCALE_DISPLAY_SANITIZE: the sanitizers are for the native GCC or clang build")
endif()
# -O1 keeps the runs fast enough for the whole test suite; frame pointers and
# debug information make the reports' stacks readable.
set(_sanitizer_flags -fsanitize=${SCALE_DISPLAY_SANITIZE} -O1 -g -fno-omit-frame-pointer)
if(SCALE_DISPLAY_SANITIZE MATCHES "undefined")
    # Undefined behaviour fails the test that shows it, as a memory error does.
    list(APPEND _sanitizer_flags -fno-sanitize-recover=undefined)
endif()
list(JOIN _sanitizer_flags " " _sanitizer_flags)
string(APPEND CMAKE_CXX_FLAGS " ${_sanitizer_flags}")
string(APPEND CMAKE_EXE_LINKER_FLAGS " -fsanitize=${SCALE_DISPLAY_SANITIZE}")
string(APPEND CMAKE_SHARED_LINKER_FLAGS " -fsanitize=${SCALE_DISPLAY_SANITIZE}")

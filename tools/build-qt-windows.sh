#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the static MinGW-w64 Qt that scale-display.exe links against, from
# Debian's own source package of the Qt it uses on Linux, and installs it into
# a cache folder outside the clone. A second run with the cache present
# returns at once. Prints the install prefix on its last line.
#
# Only what the window needs is built: Core, Gui, Widgets and the Windows
# platform plugin. Tablet events stay off because Debian's source leaves out
# the Wintab SDK; dynamic GL goes with OpenGL, or qwindowswindow.cpp fails.
# Without the Direct2D plugin, Qt 6.4.2 leaves out the DirectWrite 3 font
# database but still refers to it: DirectWrite 3 goes too (the platform
# plugin's default font database is the GDI one either way). Before the new
# Qt is kept, a Qt Widgets program must link against it.
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../.ci/lib.sh"

qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev | sed 's/[+~-].*//')
options=(
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=OFF
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
    # Size over speed, and each function and datum in a section of its own so
    # that the program's link drops what it never reaches.
    -DFEATURE_optimize_size=ON
    "-DCMAKE_C_FLAGS=-ffunction-sections -fdata-sections"
    "-DCMAKE_CXX_FLAGS=-ffunction-sections -fdata-sections"
)
# What the window does not use, each left out as -DFEATURE_<name>=OFF.
features_off=(
    # Modules and libraries: no SQL, networking, printing, OpenGL, D-Bus, XML,
    # ICU, FreeType, Direct2D, JPEG, GIF or ICO; zlib, libpng, HarfBuzz and
    # PCRE2 from Qt's own copies, as there is no system one to take.
    sql network testlib printsupport opengl dynamicgl tabletevent dbus concurrent xml icu
    system_zlib system_png jpeg gif ico system_harfbuzz system_pcre2 freetype direct2d
    directwrite3
    # Core: no MIME database, time zones, other calendars, processes, shared
    # memory or XML streams. Regular expressions stay: Qt 6.4's Core asks for
    # PCRE2 without them all the same.
    mimetype timezone jalalicalendar hijricalendar islamiccivilcalendar process sharedmemory
    systemsemaphore xmlstream commandlineparser
    # Gui: no document formats beyond plain and HTML text, no PDF, movies,
    # tray icon, undo stack, file-system model or rarely seen image formats.
    textodfwriter textmarkdownreader textmarkdownwriter pdf movie systemtrayicon undocommand
    undostack undogroup filesystemmodel imageformat_ppm imageformat_xbm
    # Widgets: the window has labels, line edits, combo boxes, buttons, group
    # boxes, a menu bar, a status bar and message boxes; none of the rest.
    # Tool bars, text edits, input dialogs, tab bars and widgets, tree and
    # table views stay: Qt 6.4.2's own sources (the Windows style, the
    # compatibility functions) use them without asking whether they are built.
    style_stylesheet graphicsview graphicseffect mdiarea dockwidget toolbox splitter textbrowser
    syntaxhighlighter calendarwidget datetimeedit dial lcdnumber fontcombobox keysequenceedit
    commandlinkbutton splashscreen columnview treewidget listwidget tablewidget undoview
    datawidgetmapper filedialog fontdialog colordialog progressdialog errormessage wizard
)
features_off=("${features_off[@]/#/-DFEATURE_}")
options+=("${features_off[@]/%/=OFF}")
key=$(printf '%s\n' "$qt_version" "${options[@]}" | sha256sum | cut -c1-12)
prefix=$cache_dir/qt-$qt_version-mingw-static-$key

if cache_lookup "$prefix" "$cache_dir/qt-$qt_version-$key.lock"; then
    echo "$prefix"
    exit 0
fi
need_tools x86_64-w64-mingw32-g++-posix cmake ninja dpkg-source

work=$cache_dir/work-$key
if [[ -f $work/build/build.ninja ]]; then
    # An earlier run was stopped: the same sources and options, so Ninja
    # goes on where it was.
    log "resuming the build in $work"
    cd "$work"
else
    rm -rf "$work"
    mkdir -p "$work"
    cd "$work"

    # APT fetches and verifies the source package against the signed archive;
    # dpkg-source checks its checksums again as it unpacks.
    apt-get source --download-only "qt6-base=$(dpkg-query -W -f='${Version}' qt6-base-dev)" >&2 ||
        die "no Qt source; APT needs a deb-src entry for bookworm (tools/setup-debian.sh --ci adds it)"
    dpkg-source -x --skip-patches ./qt6-base_*.dsc src >&2

    cmake -S src -B build -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        "${options[@]}" >&2
fi
cmake --build build -j"$(nproc)" >&2
cmake --install build >&2

mkdir -p check
cat >check/CMakeLists.txt <<'END'
cmake_minimum_required(VERSION 3.21)
project(check CXX)
find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_executable(check WIN32 main.cpp)
target_link_libraries(check PRIVATE Qt6::Widgets)
END
cat >check/main.cpp <<'END'
#include <QApplication>
#include <QMainWindow>
int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QMainWindow window;
    window.show();
    return 0;
}
END
if ! cmake -S check -B check/build -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
        -DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >&2 ||
    ! cmake --build check/build >&2; then
    die "a Qt Widgets program does not link against $prefix"
fi
cache_keep "$prefix"
cd /
rm -rf "$work"
echo "$prefix"

# SPDX-License-Identifier: GPL-3.0-or-later
# Where the Linux program and its files go, settled before the sources are
# built, since the program is built with the path of its publishing settings.

# The package's prefix is /usr. (/opt/scale-display was the default of
# earlier versions; a build folder configured then moves to the new one.)
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT OR CMAKE_INSTALL_PREFIX STREQUAL "/opt/scale-display")
    set(CMAKE_INSTALL_PREFIX "/usr" CACHE PATH "Install prefix; the package's is /usr" FORCE)
endif()
include(GNUInstallDirs)

# When the settings file is one that others may change, as the package's
# shared one is, the program takes its [Publish] settings from this file of
# root's instead: a shared file must not name the broker and the password
# file, or an operator could send another's secret to a broker of their own.
# (With the /usr prefix, the system's configuration folder is /etc.)
set(SCALE_DISPLAY_PUBLISH_FILE "${CMAKE_INSTALL_FULL_SYSCONFDIR}/scale-display/publish.ini" CACHE FILEPATH
    "Root's publishing settings, read in place of a [Publish] section in settings others may change")
cmake_path(GET SCALE_DISPLAY_PUBLISH_FILE PARENT_PATH SCALE_DISPLAY_PUBLISH_DIR)
# The package makes that folder root's, and purging it removes what it made there.
if(NOT IS_ABSOLUTE "${SCALE_DISPLAY_PUBLISH_FILE}" OR SCALE_DISPLAY_PUBLISH_DIR MATCHES "^/*$")
    message(FATAL_ERROR "SCALE_DISPLAY_PUBLISH_FILE must be a file in a folder of its own, not '${SCALE_DISPLAY_PUBLISH_FILE}'")
endif()

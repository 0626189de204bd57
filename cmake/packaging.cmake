# SPDX-License-Identifier: GPL-3.0-or-later
# Installation and the Debian package.
#
# The program lives in a folder of its own, the install prefix
# (/opt/scale-display by default), which stays root's so that no operator can
# replace the program others run, root included. The settings live in a
# folder the operators may write, SCALE_DISPLAY_SETTINGS_DIR, made when the
# package is configured (packaging/debian/postinst); the program reaches them
# through a symbolic link beside itself, where it looks for its settings file.
# The menu entry, the icon and the command link go to the system folders under
# SCALE_DISPLAY_SYSTEM_PREFIX.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX "/opt/scale-display" CACHE PATH "The program's own folder" FORCE)
endif()
set(SCALE_DISPLAY_SYSTEM_PREFIX "/usr" CACHE PATH
    "Where the menu entry, the icon and the command link are installed")
set(SCALE_DISPLAY_SETTINGS_DIR "/var/lib/scale-display" CACHE PATH
    "Folder of the settings file the link beside the program leads to")
# Purging the package deletes this folder with all it holds.
if(NOT IS_ABSOLUTE "${SCALE_DISPLAY_SETTINGS_DIR}" OR SCALE_DISPLAY_SETTINGS_DIR MATCHES "^/+$")
    message(FATAL_ERROR "SCALE_DISPLAY_SETTINGS_DIR must be a folder of its own, not '${SCALE_DISPLAY_SETTINGS_DIR}'")
endif()

set(_system_prefix "${SCALE_DISPLAY_SYSTEM_PREFIX}")
set(_packaging_dir "${PROJECT_SOURCE_DIR}/packaging")
set(_generated_dir "${PROJECT_BINARY_DIR}/packaging")

install(TARGETS scale-display RUNTIME DESTINATION .)

install(FILES "${PROJECT_SOURCE_DIR}/resources/icons/scale-display.svg"
        DESTINATION "${_system_prefix}/share/icons/hicolor/scalable/apps")

# The menu entry and the command link name the program's installed path, so
# they are made when installing, from the prefix in force then.
install(CODE "
    set(_program \"\${CMAKE_INSTALL_PREFIX}/scale-display\")
    set(SCALE_DISPLAY_PROGRAM \"\${_program}\")
    configure_file(\"${_packaging_dir}/scale-display.desktop.in\"
                   \"${_generated_dir}/scale-display.desktop\" @ONLY)
    file(INSTALL \"${_generated_dir}/scale-display.desktop\"
         DESTINATION \"${_system_prefix}/share/applications\")
    file(MAKE_DIRECTORY \"${_generated_dir}/bin\")
    file(CREATE_LINK \"\${_program}\" \"${_generated_dir}/bin/scale-display\" SYMBOLIC)
    file(INSTALL \"${_generated_dir}/bin/scale-display\"
         DESTINATION \"${_system_prefix}/bin\")
")

# Shipped in the package, so removing it takes the link away and the
# settings it leads to stay.
set(_settings_name "scale-display.ini")
file(MAKE_DIRECTORY "${_generated_dir}/link")
file(CREATE_LINK "${SCALE_DISPLAY_SETTINGS_DIR}/${_settings_name}"
     "${_generated_dir}/link/${_settings_name}" SYMBOLIC)
install(FILES "${_generated_dir}/link/${_settings_name}" DESTINATION .)

# Maintainer scripts, with the folders and the settings file they look after.
set(SCALE_DISPLAY_PROGRAM_DIR "${CMAKE_INSTALL_PREFIX}")
set(SCALE_DISPLAY_SETTINGS_NAME "${_settings_name}")
foreach(_script IN ITEMS preinst postinst postrm)
    configure_file("${_packaging_dir}/debian/${_script}" "${_generated_dir}/debian/${_script}"
                   @ONLY FILE_PERMISSIONS
                   OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "scale-display")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "scale-display")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# One paragraph, lines kept short for the package tools.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "Shows the weight read from a weighing scale on a serial port in large"
    "digits, with buttons for tare and zero. The line settings are kept in"
    "${SCALE_DISPLAY_SETTINGS_DIR}/scale-display.ini, which members of the"
    "dialout group may write, reached through a link beside the program.")
set(CPACK_PACKAGE_CONTACT "Scale display maintainers <scale-display@localhost>" CACHE STRING
    "Maintainer field of the Debian package")
set(CPACK_STRIP_FILES ON)

# The menu entry, icon and link go outside the program's folder: install into
# a staging root with DESTDIR and keep the real prefix.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${_generated_dir}/debian/preinst;${_generated_dir}/debian/postinst;${_generated_dir}/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Loaded at run time, so no library scan finds them: the window-system plugin
# and the fonts the window asks for. (The pictures are PNGs built in.)
set(_runtime_depends "qt6-qpa-plugins, fonts-dejavu-core, fonts-liberation")
find_program(SCALE_DISPLAY_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(SCALE_DISPLAY_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${_runtime_depends}")
else()
    message(STATUS "dpkg-shlibdeps not found (package dpkg-dev): the .deb lists the Qt libraries without versions")
    set(CPACK_DEBIAN_PACKAGE_DEPENDS
        "libqt6widgets6, libqt6gui6, libqt6core6, libstdc++6, libc6, ${_runtime_depends}")
endif()

include(CPack)

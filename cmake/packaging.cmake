# SPDX-License-Identifier: GPL-3.0-or-later
# Installation and the Debian package.
#
# The program lives in a folder of its own, lib/scale-display under the
# prefix (/usr), which stays root's so that no operator can replace the
# program others run, root included; the scale-display command in bin/ is a
# link to it. The settings live in SCALE_DISPLAY_SETTINGS_DIR, a folder of
# root's holding the settings file and its journal, which the operators (the
# dialout group) may write but not replace; packaging/debian/postinst makes
# them. The program reaches them through a symbolic link beside itself,
# where it looks for its settings file. Since the operators may change that
# file, the program reads its publishing settings from SCALE_DISPLAY_PUBLISH_FILE
# (install_layout.cmake), root's alone; the package ships an example of it,
# and postinst moves a [Publish] section out of the shared file on upgrade
# (move-publish-settings, beside the program).

# The prefix (/usr) and the publishing settings' path are install_layout.cmake's.
set(SCALE_DISPLAY_SETTINGS_DIR "/var/lib/scale-display" CACHE PATH
    "Folder of the settings file the link beside the program leads to")
# Purging the package deletes this folder with all it holds.
if(NOT IS_ABSOLUTE "${SCALE_DISPLAY_SETTINGS_DIR}" OR SCALE_DISPLAY_SETTINGS_DIR MATCHES "^/+$")
    message(FATAL_ERROR "SCALE_DISPLAY_SETTINGS_DIR must be a folder of its own, not '${SCALE_DISPLAY_SETTINGS_DIR}'")
endif()

set(_package scale-display)
set(_program_subdir "lib/${_package}")
set(_doc_subdir "share/doc/${_package}")
set(_settings_name "${_package}.ini")
set(_packaging_dir "${PROJECT_SOURCE_DIR}/packaging")
set(_generated_dir "${PROJECT_BINARY_DIR}/packaging")
# The AppStream id, in reverse order of the project's domain.
set(_appstream_id "example.scale_display.ScaleDisplay")
set(SCALE_DISPLAY_MAINTAINER "Scale display maintainers <maintainers@scale-display.example>" CACHE STRING
    "Maintainer field of the Debian package; the README gives the same address")
set(_package_release 2)

# The changelog's newest entry must be the version being packaged.
file(STRINGS "${_packaging_dir}/debian/changelog" _changelog_head LIMIT_COUNT 1)
if(NOT _changelog_head MATCHES "^${_package} \\(${PROJECT_VERSION}-${_package_release}\\) ")
    message(FATAL_ERROR "packaging/debian/changelog starts with '${_changelog_head}', "
                        "not an entry for ${PROJECT_VERSION}-${_package_release}")
endif()

install(TARGETS scale-display RUNTIME DESTINATION "${_program_subdir}")
# The publisher, loaded from beside the program only when a broker is named.
install(TARGETS scale_display_mqtt LIBRARY DESTINATION "${_program_subdir}")
install(PROGRAMS "${_packaging_dir}/debian/move-publish-settings" DESTINATION "${_program_subdir}")
configure_file("${_packaging_dir}/publish.ini.in" "${_generated_dir}/doc/publish.ini" @ONLY)
install(FILES "${_generated_dir}/doc/publish.ini" DESTINATION "${_doc_subdir}/examples")

# Links: the command, and the settings file beside the program. The settings
# link is shipped in the package, so removing it takes the link away and the
# settings it leads to stay.
file(MAKE_DIRECTORY "${_generated_dir}/bin" "${_generated_dir}/link")
file(CREATE_LINK "../${_program_subdir}/scale-display" "${_generated_dir}/bin/scale-display" SYMBOLIC)
file(CREATE_LINK "${SCALE_DISPLAY_SETTINGS_DIR}/${_settings_name}" "${_generated_dir}/link/${_settings_name}" SYMBOLIC)
install(FILES "${_generated_dir}/bin/scale-display" DESTINATION bin)
install(FILES "${_generated_dir}/link/${_settings_name}" DESTINATION "${_program_subdir}")

install(FILES "${PROJECT_SOURCE_DIR}/resources/icons/scale-display.svg"
        DESTINATION share/icons/hicolor/scalable/apps)
install(FILES "${_packaging_dir}/scale-display.desktop" DESTINATION share/applications)
configure_file("${_packaging_dir}/scale-display.metainfo.xml.in"
               "${_generated_dir}/${_appstream_id}.metainfo.xml" @ONLY)
install(FILES "${_generated_dir}/${_appstream_id}.metainfo.xml" DESTINATION share/metainfo)
install(FILES "${_packaging_dir}/debian/copyright" DESTINATION "${_doc_subdir}")

# The plant board: static files that the plant's mosquitto serves
# (http_dir), with the example broker configuration beside the documents.
install(DIRECTORY "${PROJECT_SOURCE_DIR}/board/" DESTINATION share/${_package}/board
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
        PATTERN package.json EXCLUDE
        PATTERN package-lock.json EXCLUDE
        PATTERN node_modules EXCLUDE)
install(FILES "${_packaging_dir}/examples/mosquitto-board.conf" "${_packaging_dir}/examples/mosquitto-board.acl"
        DESTINATION "${_doc_subdir}/examples")

# The manual page and the changelog go in compressed, without a time stamp
# in the gzip header, so the same sources make the same package.
find_program(SCALE_DISPLAY_GZIP gzip REQUIRED)
configure_file("${_packaging_dir}/man/scale-display.1.in" "${_generated_dir}/man/scale-display.1" @ONLY)
configure_file("${_packaging_dir}/debian/changelog" "${_generated_dir}/doc/changelog.Debian" COPYONLY)
set(_compressed)
foreach(_file IN ITEMS man/scale-display.1 doc/changelog.Debian)
    add_custom_command(OUTPUT "${_generated_dir}/${_file}.gz"
        COMMAND "${SCALE_DISPLAY_GZIP}" -9nkf "${_generated_dir}/${_file}"
        DEPENDS "${_generated_dir}/${_file}"
        VERBATIM)
    list(APPEND _compressed "${_generated_dir}/${_file}.gz")
endforeach()
add_custom_target(package_documents ALL DEPENDS ${_compressed})
install(FILES "${_generated_dir}/man/scale-display.1.gz" DESTINATION share/man/man1)
install(FILES "${_generated_dir}/doc/changelog.Debian.gz" DESTINATION "${_doc_subdir}")

# Maintainer scripts, with the folders and the settings file they look after.
set(SCALE_DISPLAY_PROGRAM_DIR "${CMAKE_INSTALL_PREFIX}/${_program_subdir}")
set(SCALE_DISPLAY_SETTINGS_NAME "${_settings_name}")
foreach(_script IN ITEMS preinst postinst postrm)
    configure_file("${_packaging_dir}/debian/${_script}" "${_generated_dir}/debian/${_script}"
                   @ONLY FILE_PERMISSIONS
                   OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "${_package}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Scale display maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# One paragraph, lines kept short for the package tools.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "Shows the weight read from a weighing scale on a serial port in large"
    "digits, with buttons for tare and zero. The line settings are kept in"
    "${SCALE_DISPLAY_SETTINGS_DIR}/${_settings_name}, which members of the"
    "dialout group may write in place, reached through a link beside the"
    "program.")
set(CPACK_PACKAGE_CONTACT "${SCALE_DISPLAY_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${_package_release})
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
        "libqt6widgets6, libqt6gui6, libqt6core6, libssl3, libstdc++6, libc6, ${_runtime_depends}")
endif()

include(CPack)

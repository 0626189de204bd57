# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows packages, made by `cpack` in the build folder:
# - a portable ZIP: the program and a README, nothing else needed (and the
#   plant board with its example broker configuration, for a broker); the
#   settings file appears beside the program at its first close;
# - an installer (NSIS) that installs for the operator alone into
#   %LOCALAPPDATA%\Programs\scale-display, a folder the operator may write,
#   so the settings beside the program are saved without administrator
#   rights; with a Start-menu entry and an uninstaller that leaves the
#   settings file (packaging/windows/NSIS.template.in).

install(TARGETS scale-display RUNTIME DESTINATION .)
install(FILES "${PROJECT_SOURCE_DIR}/packaging/windows/README.txt" DESTINATION .)
# The plant board, for a broker to serve (its http_dir), and the example
# broker configuration.
install(DIRECTORY "${PROJECT_SOURCE_DIR}/board/" DESTINATION board
        PATTERN package.json EXCLUDE
        PATTERN package-lock.json EXCLUDE
        PATTERN node_modules EXCLUDE)
install(FILES "${PROJECT_SOURCE_DIR}/packaging/examples/mosquitto-board.conf"
              "${PROJECT_SOURCE_DIR}/packaging/examples/mosquitto-board.acl"
        DESTINATION examples)

set(CPACK_GENERATOR "ZIP;NSIS")
set(CPACK_PACKAGE_NAME "scale-display")
set(CPACK_PACKAGE_VENDOR "scale-display")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_FILE_NAME "scale-display-${PROJECT_VERSION}-win64")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "scale-display")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "scale-display")
set(CPACK_STRIP_FILES ON)

set(CPACK_NSIS_PACKAGE_NAME "Scale display")
set(CPACK_NSIS_DISPLAY_NAME "Scale display")
set(CPACK_NSIS_MUI_ICON "${PROJECT_SOURCE_DIR}/resources/icons/scale-display.ico")
set(CPACK_NSIS_MUI_UNIICON "${PROJECT_SOURCE_DIR}/resources/icons/scale-display.ico")
set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
# Our own installer script in place of CPack's, which installs for all users.
list(PREPEND CMAKE_MODULE_PATH "${PROJECT_SOURCE_DIR}/packaging/windows")

include(CPack)

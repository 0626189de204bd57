# SPDX-License-Identifier: GPL-3.0-or-later
# The publisher speaks MQTT itself and needs only OpenSSL, as the target
# scale_display_openssl: Debian's on Linux; for Windows the static one that
# tools/build-openssl-windows.sh builds, named by
# SCALE_DISPLAY_OPENSSL_WINDOWS. On Linux libmosquitto stays, as the
# target scale_display_mosquitto, for the tests and the benchmark: their
# subscriber is a client of another make than the publisher.
if(TARGET scale_display_openssl)
    return()
endif()
if(WIN32)
    set(SCALE_DISPLAY_OPENSSL_WINDOWS "$ENV{SCALE_DISPLAY_OPENSSL_WINDOWS}" CACHE PATH
        "The static OpenSSL for Windows (the folder tools/build-openssl-windows.sh prints)")
    set(_m ${SCALE_DISPLAY_OPENSSL_WINDOWS})
    if(NOT EXISTS ${_m}/lib64/libssl.a OR NOT EXISTS ${_m}/lib64/libcrypto.a)
        message(FATAL_ERROR "No static OpenSSL for Windows in '${_m}': run tools/build-openssl-windows.sh and set SCALE_DISPLAY_OPENSSL_WINDOWS to the folder it prints")
    endif()
    add_library(scale_display_openssl INTERFACE)
    target_include_directories(scale_display_openssl INTERFACE ${_m}/include)
    target_link_libraries(scale_display_openssl INTERFACE
        ${_m}/lib64/libssl.a ${_m}/lib64/libcrypto.a
        ws2_32 crypt32 bcrypt user32 advapi32)
else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET openssl)
    add_library(scale_display_openssl INTERFACE)
    target_link_libraries(scale_display_openssl INTERFACE PkgConfig::OPENSSL)
    pkg_check_modules(MOSQUITTO REQUIRED IMPORTED_TARGET libmosquitto)
    add_library(scale_display_mosquitto INTERFACE)
    target_link_libraries(scale_display_mosquitto INTERFACE PkgConfig::MOSQUITTO)
endif()

# SPDX-License-Identifier: GPL-3.0-or-later
# The MQTT client library as the target scale_display_mosquitto.
if(TARGET scale_display_mosquitto)
    return()
endif()
if(WIN32)
    set(SCALE_DISPLAY_MOSQUITTO_WINDOWS "$ENV{SCALE_DISPLAY_MOSQUITTO_WINDOWS}" CACHE PATH
        "The static mosquitto and OpenSSL for Windows (the folder tools/build-mosquitto-windows.sh prints)")
    set(_m ${SCALE_DISPLAY_MOSQUITTO_WINDOWS})
    if(NOT EXISTS ${_m}/lib/libmosquitto_static.a)
        message(FATAL_ERROR "No static mosquitto for Windows in '${_m}': run tools/build-mosquitto-windows.sh and set SCALE_DISPLAY_MOSQUITTO_WINDOWS to the folder it prints")
    endif()
    add_library(scale_display_mosquitto INTERFACE)
    target_include_directories(scale_display_mosquitto INTERFACE ${_m}/include)
    target_compile_definitions(scale_display_mosquitto INTERFACE LIBMOSQUITTO_STATIC)
    target_link_libraries(scale_display_mosquitto INTERFACE
        ${_m}/lib/libmosquitto_static.a ${_m}/lib64/libssl.a ${_m}/lib64/libcrypto.a
        ws2_32 crypt32 bcrypt user32 advapi32)
else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(MOSQUITTO REQUIRED IMPORTED_TARGET libmosquitto)
    add_library(scale_display_mosquitto INTERFACE)
    target_link_libraries(scale_display_mosquitto INTERFACE PkgConfig::MOSQUITTO)
endif()

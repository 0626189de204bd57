#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the MQTT client library that scale-display.exe publishes with: the
# static libmosquitto from Debian's own mosquitto source, with TLS from
# Debian's openssl source, both cross-built with MinGW-w64, and installs them
# into a cache folder outside the clone (beside the Windows Qt). A second run
# with the cache present returns at once. Prints the install prefix on its
# last line; the windows-app preset reads it from SCALE_DISPLAY_MOSQUITTO_WINDOWS.
#
# Only the client library is built: no broker, no command-line clients, no
# C++ wrapper, no JSON. The library's own threads stay off: the program
# calls it from one thread of its own.
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../.ci/lib.sh"

newest_source() { apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -n 1; }
mosquitto_version=$(newest_source mosquitto)
openssl_version=$(newest_source openssl)
[[ -n $mosquitto_version && -n $openssl_version ]] ||
    die "no mosquitto or openssl source; APT needs a deb-src entry for bookworm (tools/setup-debian.sh --ci adds it)"
openssl_options=(mingw64 no-shared no-tests)
mosquitto_options=(
    -DCMAKE_BUILD_TYPE=Release
    -DWITH_TLS=ON -DWITH_TLS_PSK=OFF
    -DWITH_BROKER=OFF -DWITH_APPS=OFF -DWITH_CLIENTS=OFF -DWITH_PLUGINS=OFF
    -DDOCUMENTATION=OFF -DWITH_STATIC_LIBRARIES=ON -DWITH_CJSON=OFF
    -DWITH_LIB_CPP=OFF -DWITH_THREADING=OFF -DWITH_SRV=OFF
)
key=$(printf '%s\n' "$mosquitto_version" "$openssl_version" "${openssl_options[@]}" "${mosquitto_options[@]}" |
    sha256sum | cut -c1-12)
prefix=$cache_dir/mosquitto-${mosquitto_version%%-*}-openssl-${openssl_version%%-*}-mingw-static-$key

if cache_lookup "$prefix" "$cache_dir/mosquitto-$key.lock"; then
    echo "$prefix"
    exit 0
fi
need_tools x86_64-w64-mingw32-gcc-posix cmake ninja make perl dpkg-source

work=$cache_dir/work-mosquitto-$key
rm -rf "$work" "$prefix"
mkdir -p "$work"
cd "$work"

# APT fetches and verifies the source packages against the signed archive;
# dpkg-source checks their checksums again as it unpacks, with Debian's
# patches applied.
apt-get source --download-only "openssl=$openssl_version" "mosquitto=$mosquitto_version" >&2
dpkg-source -x ./openssl_*.dsc openssl >&2
dpkg-source -x ./mosquitto_*.dsc mosquitto >&2

(
    cd openssl
    ./Configure "${openssl_options[@]}" --cross-compile-prefix=x86_64-w64-mingw32- --prefix="$prefix" \
        --libdir=lib64 CC=gcc-posix >&2
    make -j"$(nproc)" build_libs >&2
    make install_dev >&2
)

# CMake's OpenSSL finder reads the two libraries under these names on MinGW.
cmake -S mosquitto -B mosquitto-build -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DOPENSSL_INCLUDE_DIR="$prefix/include" \
    -DLIB_EAY="$prefix/lib64/libcrypto.a" -DSSL_EAY="$prefix/lib64/libssl.a" \
    "${mosquitto_options[@]}" >&2
# Only the static library: the plugins do not link without the broker.
cmake --build mosquitto-build --target libmosquitto_static >&2
mkdir -p "$prefix/lib"
cp mosquitto-build/lib/libmosquitto_static.a "$prefix/lib/"
cp mosquitto/include/mosquitto.h mosquitto/include/mqtt_protocol.h "$prefix/include/"

# Before the library is kept, a program must link against it.
cat >check.c <<'END'
#include <mosquitto.h>
int main(void)
{
    mosquitto_lib_init();
    struct mosquitto *m = mosquitto_new(NULL, true, NULL);
    int rc = mosquitto_int_option(m, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    mosquitto_destroy(m);
    mosquitto_lib_cleanup();
    return rc;
}
END
if ! x86_64-w64-mingw32-gcc-posix -DLIBMOSQUITTO_STATIC -I"$prefix/include" check.c -o check.exe \
        "$prefix/lib/libmosquitto_static.a" "$prefix/lib64/libssl.a" "$prefix/lib64/libcrypto.a" \
        -lws2_32 -lcrypt32 -lbcrypt -luser32 -ladvapi32 -static >&2; then
    die "a program does not link against $prefix"
fi
cache_keep "$prefix"
cd /
rm -rf "$work"
echo "$prefix"

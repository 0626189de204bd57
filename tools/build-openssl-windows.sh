#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the static OpenSSL that scale-display.exe publishes over TLS with,
# from Debian's own openssl source, cross-built with MinGW-w64, and installs
# it into a cache folder outside the clone (beside the Windows Qt). A second
# run with the cache present returns at once. Prints the install prefix on its
# last line; the windows-app preset reads it from SCALE_DISPLAY_OPENSSL_WINDOWS.
#
# Only what a TLS 1.2/1.3 client that checks the broker's certificate needs:
# no older protocols, DTLS, engines, legacy or deprecated interfaces,
# compression, certificate transparency, OCSP, CMS, time stamps, SRP or the
# ciphers and digests no TLS 1.2/1.3 suite uses. Sizes over speed, and each
# function in a section of its own so the program's link drops what it never
# reaches. The assembly stays (no-asm would save 0.5 MB): without it AES runs
# on OpenSSL's table-driven C code, whose timing another program on the same
# PC can observe, instead of the processor's AES instructions.
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../.ci/lib.sh"

newest_source() { apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -n 1; }
openssl_version=$(newest_source openssl)
[[ -n $openssl_version ]] ||
    die "no openssl source; APT needs a deb-src entry for bookworm (tools/setup-debian.sh --ci adds it)"
openssl_options=(
    mingw64 no-shared no-tests
    no-legacy no-engine no-deprecated no-dso no-async no-autoload-config no-ui-console
    no-ssl3 no-tls1 no-tls1_1 no-dtls no-srp no-srtp no-comp no-nextprotoneg
    no-ct no-ocsp no-cms no-ts no-cmp no-rfc3779
    no-idea no-rc2 no-rc4 no-rc5 no-des no-bf no-cast no-seed no-camellia no-aria
    no-md4 no-mdc2 no-rmd160 no-whirlpool no-sm2 no-sm3 no-sm4 no-gost no-siphash no-blake2
    no-ec2m no-scrypt no-siv no-ocb
    -Os -ffunction-sections -fdata-sections
)
key=$(printf '%s\n' "$openssl_version" "${openssl_options[@]}" | sha256sum | cut -c1-12)
prefix=$cache_dir/openssl-${openssl_version%%-*}-mingw-static-$key

if cache_lookup "$prefix" "$cache_dir/openssl-$key.lock"; then
    echo "$prefix"
    exit 0
fi
need_tools x86_64-w64-mingw32-gcc-posix make perl dpkg-source

work=$cache_dir/work-openssl-$key
rm -rf "$work" "$prefix"
mkdir -p "$work"
cd "$work"

# APT fetches and verifies the source package against the signed archive;
# dpkg-source checks its checksums again as it unpacks, with Debian's
# patches applied.
apt-get source --download-only "openssl=$openssl_version" >&2
dpkg-source -x ./openssl_*.dsc openssl >&2

(
    cd openssl
    ./Configure "${openssl_options[@]}" --cross-compile-prefix=x86_64-w64-mingw32- --prefix="$prefix" \
        --libdir=lib64 CC=gcc-posix >&2
    make -j"$(nproc)" build_libs >&2
    make install_dev >&2
)

# Before the library is kept, a TLS client must link against it.
cat >check.c <<'END'
#include <openssl/ssl.h>
int main(void)
{
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    int rc = SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1;
    SSL_CTX_free(context);
    return rc;
}
END
if ! x86_64-w64-mingw32-gcc-posix -I"$prefix/include" check.c -o check.exe \
        "$prefix/lib64/libssl.a" "$prefix/lib64/libcrypto.a" \
        -lws2_32 -lcrypt32 -lbcrypt -luser32 -ladvapi32 -static >&2; then
    die "a program does not link against $prefix"
fi
cache_keep "$prefix"
cd /
rm -rf "$work"
echo "$prefix"

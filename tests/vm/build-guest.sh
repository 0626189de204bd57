#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the test machine's kernel and base initramfs from Debian's own
# packages: the kernel that linux-image-amd64 depends on, the USB host and
# USB-serial modules from it (the 16550 driver is built in), and a static
# busybox. Cached by kernel version outside the clone; a second run returns
# at once. Prints the cache folder on its last line: vmlinuz, base.cpio.gz.
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../.ci/lib.sh"

kernel=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: linux-image-\([0-9].*-amd64\)$/\1/p' | head -n1)
[[ -n $kernel ]] || die "APT knows no kernel for linux-image-amd64 (run apt-get update)"
busybox=/bin/busybox
file -L "$busybox" 2>/dev/null | grep -q 'statically linked' ||
    die "$busybox is not the static busybox (Debian: busybox-static)"
cache=${SCALE_DISPLAY_VM_CACHE:-$cache_dir/vm-$kernel}
if cache_lookup "$cache" "$cache.lock"; then
    echo "$cache"
    exit 0
fi
mkdir -p "$cache"

work=$(mktemp -d "$cache/build.XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get download "linux-image-$kernel" >&2)
deb=$(echo "$work"/linux-image-*.deb)
modules=(usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio)
members=("./boot/vmlinuz-$kernel")
for m in "${modules[@]}"; do members+=("*/$m.ko"); done
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work" --wildcards "${members[@]}"

tree=$work/tree
mkdir -p "$tree"/{bin,dev,proc,sys,run/lock,tmp,lib/modules}
cp "$busybox" "$tree/bin/busybox"
for m in "${modules[@]}"; do
    found=$(find "$work/lib/modules" -name "$m.ko")
    [[ -n $found ]] || die "module $m not in the kernel package"
    cp "$found" "$tree/lib/modules/"
done
printf '%s\n' "${modules[@]}" >"$tree/lib/modules/order"
# The kernel opens the console before any devtmpfs is mounted.
mknod -m 600 "$tree/dev/console" c 5 1
(cd "$tree" && find . | cpio --quiet -o -H newc | gzip -1) >"$work/base.cpio.gz"
mv "$work/base.cpio.gz" "$cache/base.cpio.gz"
mv "$work/boot/vmlinuz-$kernel" "$cache/vmlinuz"
cache_keep "$cache"
echo "$cache"

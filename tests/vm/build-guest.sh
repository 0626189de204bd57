#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the test machine's kernel and base initramfs from Debian's own
# packages: the kernel that linux-image-amd64 depends on, the USB host and
# USB-serial modules from it (the 16550 driver is built in), and a static
# busybox. Cached by kernel version outside the clone; a second run returns
# at once. Prints the cache folder on its last line: vmlinuz, base.cpio.gz.
set -euo pipefail

kernel=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: linux-image-\([0-9].*-amd64\)$/\1/p' | head -n1)
if [[ -z $kernel ]]; then
    echo "build-guest.sh: APT knows no kernel for linux-image-amd64 (run apt-get update)" >&2
    exit 1
fi
busybox=/bin/busybox
if ! file -L "$busybox" 2>/dev/null | grep -q 'statically linked'; then
    echo "build-guest.sh: $busybox is not the static busybox (Debian: busybox-static)" >&2
    exit 1
fi
cache=${SCALE_DISPLAY_VM_CACHE:-${XDG_CACHE_HOME:-/var/cache}/scale-display/vm-$kernel}
mkdir -p "$cache"
# One build at a time; a second caller waits and then finds it done.
exec 9>"$cache.lock"
flock 9
if [[ -f $cache/.complete ]]; then
    echo "build-guest.sh: cached" >&2
    echo "$cache"
    exit 0
fi

work=$(mktemp -d "$cache/build.XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get download "linux-image-$kernel" >&2)
deb=$(echo "$work"/linux-image-*.deb)
modules=(usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio)
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work" --wildcards "./boot/vmlinuz-$kernel" \
    $(printf "*/%s.ko " "${modules[@]}")

root=$work/root
mkdir -p "$root"/{bin,dev,proc,sys,run/lock,tmp,lib/modules}
cp "$busybox" "$root/bin/busybox"
for m in "${modules[@]}"; do
    found=$(find "$work/lib/modules" -name "$m.ko")
    [[ -n $found ]] || { echo "build-guest.sh: module $m not in the kernel package" >&2; exit 1; }
    cp "$found" "$root/lib/modules/"
done
printf '%s\n' "${modules[@]}" >"$root/lib/modules/order"
# The kernel opens the console before any devtmpfs is mounted.
mknod -m 600 "$root/dev/console" c 5 1
(cd "$root" && find . | cpio --quiet -o -H newc | gzip -1) >"$work/base.cpio.gz"
mv "$work/base.cpio.gz" "$cache/base.cpio.gz"
mv "$work/boot/vmlinuz-$kernel" "$cache/vmlinuz"
echo "$kernel" >"$cache/.complete"
echo "$cache"

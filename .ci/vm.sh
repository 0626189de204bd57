#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The serial layer on the Linux kernel's own drivers: a QEMU machine (TCG)
# with an FTDI adapter on USB and a 16550 UART, the adapter unplugged and
# plugged back (tests/vm/run_vm_cases.py). Uses the dev build; the guest's
# kernel and base initramfs are cached outside the clone. Where QEMU or the
# kernel package is missing this fails: it never skips.
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$root"

need_tools qemu-system-x86_64 cpio python3 apt-get dpkg-deb file
cmake --build --preset dev --target vm-guest-driver scale-sim
# A generous limit: the cases take about two minutes here, a hang takes forever.
timeout 900 python3 -B tests/vm/run_vm_cases.py build/tests/vm/vm-guest-driver build/tools/scale-sim

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package, made from the release-strict build (the release build
# with its tests, warnings as errors, in build-release-strict) and proved on
# this machine:
#   1. lintian finds no error and no warning; the AppStream metainfo passes
#      appstreamcli validate, the menu entry desktop-file-validate;
#   2. the packages that commits 8d00358 (the program in /opt) and d0c5481
#      (the settings folder writable by the dialout group) made, kept in
#      .ci/upgrade-from (.ci/build-old-package.sh builds them): the first is
#      installed, an operator saves settings with it, the
#      upgrade to the second keeps them, the operator saves again and leaves
#      a link at the journal's name; the upgrade to this package keeps the
#      settings byte for byte, makes the folder root's and the file and its
#      journal root:dialout 0660, and an operator can then neither create,
#      replace nor link anything in the folder, and a user of no group can
#      neither read nor lock the file; a [Publish] section with a password
#      in the shared file moves to root's publish.ini, the password to a
#      file the operators may read and nobody else;
#   3. the program starts from its menu entry as an operator in the dialout
#      group on a virtual screen, closes the way the close box closes it and
#      saves through the link beside it; then reconfigure, remove, reinstall,
#      an install over the earliest layout (the settings file itself in the
#      program's folder) and purge, each checked. (The move itself, case by
#      case, is tests/attack/move_publish.sh's.)
# Run as root on a machine without the package. Extra arguments go to the
# configure step of the release-strict preset.
#
# Debian 12 packages needed besides the build tools (tools/setup-debian.sh
# --ci installs them): dpkg-dev lintian appstream desktop-file-utils xvfb
# xauth python3-xlib
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$root"
build_dir=$root/build-release-strict
package=scale-display
old_commit=8d00358d09d1b9ece7441ee666cfdb3353b58d0c
# The last package whose settings folder the dialout group could write.
shared_commit=d0c54818cb0fb4a003596a0040da3f7e36291f14
old_program_dir=/opt/scale-display
program_dir=/usr/lib/scale-display
program=$program_dir/scale-display
settings_link=$program_dir/scale-display.ini
settings_dir=/var/lib/scale-display
settings=$settings_dir/scale-display.ini
journal=$settings.journal
publish_dir=/etc/scale-display
publish=$publish_dir/publish.ini
publish_password=$publish_dir/mqtt-password
example=/usr/share/doc/scale-display/examples/publish.ini
desktop_file=/usr/share/applications/scale-display.desktop
metainfo=/usr/share/metainfo/example.scale_display.ScaleDisplay.metainfo.xml
operator=scaleop
# A user of no group, played through setpriv: no account is made for it.
outsider=4244
export DEBIAN_FRONTEND=noninteractive

# run_logged "what" log command...: the command's output only when it fails.
run_logged() {
    local what=$1 log=$2
    shift 2
    if "$@" >"$log" 2>&1; then
        pass "$what"
    else
        tail -n 40 "$log"
        fail "$what (full log: $log)"
        return 1
    fi
}
the_one() { # the_one pattern-expanded paths...: the single match, or nothing
    [[ $# -eq 1 && -e $1 ]] && printf '%s\n' "$1"
}

[[ $(id -u) -eq 0 ]] || die "installing the package needs root"
need_tools apt-get dpkg-deb dpkg-query dpkg-reconfigure runuser useradd setpriv flock xvfb-run xauth /usr/bin/python3 \
    lintian appstreamcli desktop-file-validate cpack
# The test purges the package at the end: never on a machine that uses it.
if dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -qv '^not-installed$' ||
    [[ -e $program_dir || -e $old_program_dir || -e $settings_dir || -e $publish_dir ]]; then
    die "$package is already on this machine; purge it first (apt-get purge $package)"
fi

work=$(mktemp -d)
chmod 0755 "$work"
installed=false
created_operator=false
cleanup() {
    if $installed && dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -qv '^not-installed$'; then
        apt-get purge -y -q "$package" >/dev/null 2>&1 || true
    fi
    if $created_operator; then userdel "$operator" >/dev/null 2>&1 || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

# --- build ---------------------------------------------------------------

rm -f "$build_dir"/${package}_*.deb
mkdir -p "$build_dir"
run_logged "release build and cpack" "$build_dir/package-build.log" \
    bash -c 'cmake --preset release-strict "$@" && cmake --build --preset release-strict &&
             cd build-release-strict && cpack -G DEB' _ "$@" || exit 1
deb=$(the_one "$build_dir"/${package}_*_amd64.deb) || die "cpack made no single ${package}_*_amd64.deb"
pass "package built: $deb"

depends=$(dpkg-deb --field "$deb" Depends)
echo "      Depends: $depends"
missing=
for needed in libqt6widgets6 libqt6gui6 libqt6core6 libssl3 qt6-qpa-plugins fonts-dejavu-core fonts-liberation; do
    [[ ", $depends," == *", $needed"[\ ,]* ]] || missing="$missing $needed"
done
check "package depends on Qt, its platform plugins, OpenSSL and the fonts${missing:+ (missing:$missing)}" test -z "$missing"

# --- what the package says of itself ----------------------------------------

lintian_status=0
lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || lintian_status=$?
# (As root lintian says so on every run; that line is not about the package.)
grep -v 'running with root privileges' "$work/lintian.log" | sed 's/^/      /' || true
check "lintian: no error, no warning" test "$lintian_status" -eq 0
unpacked=$work/unpacked
dpkg-deb -x "$deb" "$unpacked"
run_logged "AppStream metainfo is valid" "$work/appstream.log" \
    appstreamcli validate --no-net "$unpacked$metainfo" || true
run_logged "menu entry is valid" "$work/desktop.log" desktop-file-validate "$unpacked$desktop_file" || true

# --- the packages made before ------------------------------------------------

old_deb=$root/.ci/upgrade-from/$package-${old_commit:0:7}.deb
shared_deb=$root/.ci/upgrade-from/$package-${shared_commit:0:7}.deb
for kept in "$old_deb" "$shared_deb"; do
    [[ -f $kept ]] || die "$kept is missing (.ci/build-old-package.sh makes it)"
done
# Each install below must be an upgrade: the maintainer scripts move the
# settings only then.
older() { dpkg --compare-versions "$(dpkg-deb --field "$1" Version)" lt "$(dpkg-deb --field "$2" Version)"; }
in_upgrade_order() { older "$old_deb" "$shared_deb" && older "$shared_deb" "$deb"; }
check "the package of ${old_commit:0:7} is older than that of ${shared_commit:0:7}, and that older than this one" \
    in_upgrade_order

# --- an operator -------------------------------------------------------------

if ! id "$operator" >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
        --groups dialout "$operator" || die "useradd $operator"
    created_operator=true
fi
id -nG "$operator" | grep -qw dialout || usermod -aG dialout "$operator" || die "cannot put $operator into dialout"
operator_home=$work/home
runtime_dir=$work/runtime
mkdir "$operator_home" "$runtime_dir"
chmod 0700 "$runtime_dir"
chown "$operator:" "$operator_home" "$runtime_dir"
# The window helper where the operator may read it.
cp tools/xwindow.py "$work/xwindow.py"
chmod 0755 "$work/xwindow.py"

# start_and_close "what": starts the menu entry's command as the operator on a
# virtual screen, lets it run, closes it as the close box would.
start_and_close() {
    local what=$1 exec_line
    exec_line=$(sed -n 's/^Exec=//p' "$desktop_file" | head -n 1 | sed 's/ *%[a-zA-Z]//g')
    local -a command
    read -ra command <<<"$exec_line"
    [[ ${#command[@]} -gt 0 ]] || { fail "$what: no Exec line in $desktop_file"; return; }
    echo "      $what: Exec=$exec_line"
    if runuser -u "$operator" -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$operator_home" \
        XDG_RUNTIME_DIR="$runtime_dir" USER="$operator" LOGNAME="$operator" LANG=C.UTF-8 \
        xvfb-run -a -s "-screen 0 1280x1024x24" \
        /usr/bin/python3 "$work/xwindow.py" run-and-close --log "$operator_home/program.log" -- "${command[@]}" \
        >"$work/run.log" 2>&1; then
        sed 's/^/      /' "$work/run.log"
        pass "$what: started from the menu entry, ran and closed on request"
    else
        sed 's/^/      /' "$work/run.log"
        echo "      program output:"
        sed 's/^/      /' "$operator_home/program.log" 2>/dev/null || true
        fail "$what: started from the menu entry, ran and closed on request"
    fi
}

owner_and_mode() { stat -c '%U:%G %a' "$1" 2>/dev/null; }
leads_to_settings() { [[ -L $settings_link && $(readlink "$settings_link") == "$settings" ]]; }
entries_of() { find "$1" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort; }
holds_only() { [[ $(entries_of "$1") == "$2" ]]; }

# --- the old package, and an operator's settings --------------------------------

installed=true # from here on a half-installed package is purged on the way out too
run_logged "apt-get install the package of $old_commit" "$work/old-install.log" \
    apt-get install -y -q "$old_deb" || exit 1
check "the old package has its program in $old_program_dir" test -x "$old_program_dir/scale-display"

# The operator chooses a port and a speed of their own, as the window would
# save them, and keeps a note of their own in the file.
runuser -u "$operator" -- sh -c "printf '; dock 2\\r\\n[Com port]\\r\\nNumber=/dev/ttyUSB3\\r\\nSpeed, bps=19200\\r\\n' \
    >'$old_program_dir/scale-display.ini'" || fail "the operator writes settings through the old link"
start_and_close "old package"
saved=$(cat "$settings")
echo "      settings saved by the old program:"
sed 's/^/      | /' "$settings"
check "the old program kept the operator's port and speed" \
    grep -q $'^Number=/dev/ttyUSB3\r$' "$settings"

# --- upgrade to the package with the shared folder ---------------------------------

run_logged "apt-get install the package of $shared_commit over the old package" "$work/shared-upgrade.log" \
    apt-get install -y -q "$shared_deb" || exit 1
check "the settings folder of $shared_commit is root:dialout 2775" \
    test "$(owner_and_mode "$settings_dir")" = "root:dialout 2775"
start_and_close "package of $shared_commit"
check "its program kept the operator's settings" test "$(cat "$settings")" = "$saved"
# What an operator could do there: a link at the journal's name, to a file
# of root's that the upgrade must neither follow nor hand over.
runuser -u "$operator" -- ln -s /etc/shadow "$journal" || fail "the operator plants a link in the shared folder"
# And a link where the upgrade could copy their settings file to: a stand-in
# for a file of root's, which the operator's text must not reach.
root_file=$(mktemp "$work/root-file.XXXXXX")
printf 'root only\n' >"$root_file"
runuser -u "$operator" -- ln -s "$root_file" "$settings.dpkg-new" || fail "the operator plants a second link"
shadow_before=$(owner_and_mode /etc/shadow; sha256sum </etc/shadow)
# Publishing settings in the shared file, as the packages before this one
# read them, a password among them, and a comment that goes with them.
secret=s3cret-4f1c
publish_section=$'[Publish]\r\nBroker=mqtt://127.0.0.1:9\r\n; dock 2\r\nStation=dock-2\r\nUser=scale\r\nPassword='"$secret"$'\r\n'
# shellcheck disable=SC2016 # the operator's shell expands them
runuser -u "$operator" -- sh -c 'printf "%s" "$1" >>"$2"' _ "$publish_section" "$settings" ||
    fail "the operator adds a [Publish] section"

# --- upgrade ---------------------------------------------------------------------

run_logged "apt-get install $deb over the package of $shared_commit" "$work/upgrade.log" \
    apt-get install -y -q "$deb" || exit 1
check "upgrade: version $(dpkg-query -W -f='${Version}' "$package") installed" \
    test "$(dpkg-query -W -f='${Version}' "$package")" = "$(dpkg-deb --field "$deb" Version)"
check "upgrade keeps the operator's settings byte for byte, in a file root:dialout 660" \
    test "$(owner_and_mode "$settings"; cat "$settings")" = "$(printf '%s\n%s' "root:dialout 660" "$saved")"
check "upgrade makes $settings_dir root:root 755 with the settings and an empty journal root:dialout 660" \
    test "$(owner_and_mode "$settings_dir"; owner_and_mode "$journal"; stat -c %s "$journal"; entries_of "$settings_dir")" = \
    "$(printf 'root:root 755\nroot:dialout 660\n0\nscale-display.ini\nscale-display.ini.journal')"
check "the link the operator planted was neither followed nor handed over" \
    test "$(owner_and_mode /etc/shadow; sha256sum </etc/shadow)" = "$shadow_before"
check "nothing was copied through a link the operator left in the old folder" \
    test "$(owner_and_mode "$root_file"; cat "$root_file")" = "$(printf 'root:root 600\nroot only')"
check "upgrade takes $old_program_dir away" test ! -e "$old_program_dir"
# The section left the shared file above (the settings byte for byte are
# those saved before it was added).
expected_publish=${publish_section/Password=$secret/Password file=$publish_password}
check "upgrade moves the [Publish] section to $publish, root:root 644, its bytes kept but the password's" \
    test "$(owner_and_mode "$publish_dir"; owner_and_mode "$publish"; sha256sum <"$publish")" = \
    "$(printf 'root:root 755\nroot:root 644\n'; printf '%s' "$expected_publish" | sha256sum)"
check "and the password to $publish_password, root:dialout 640, one line" \
    test "$(owner_and_mode "$publish_password"; cat "$publish_password")" = "$(printf 'root:dialout 640\n%s' "$secret")"
check "the upgrade gave no warning" test -z "$(grep 'scale-display: warning' "$work/upgrade.log")"
# Publishing's keys are the operators' to read; the password reaches no file
# that a user of no group may read.
check "$operator can read $publish and $publish_password" \
    runuser -u "$operator" -- sh -c "cat '$publish' '$publish_password' >/dev/null"
check "$operator finds the password in $publish_password alone" test \
    "$(runuser -u "$operator" -- grep -rl "$secret" "$publish_dir" "$settings_dir" 2>/dev/null)" = "$publish_password"
check "uid $outsider of no group finds it in no file" test -z \
    "$(setpriv --reuid=$outsider --regid=$outsider --clear-groups grep -rl "$secret" "$publish_dir" "$settings_dir" 2>/dev/null)"
check "the package ships an example of $publish with every key" \
    test "$(sed -n 's/^\([A-Za-z ]*\)=.*/\1/p' "$example" | sort | tr '\n' ,)" = "Broker,CA file,Password file,Station,Topic,User,"

check "program installed at $program, root:root, mode 755" \
    test -x "$program" -a "$(owner_and_mode "$program")" = "root:root 755"
check "$program_dir is root:root, mode 755" test "$(owner_and_mode "$program_dir")" = "root:root 755"
check "$settings_dir is root:root, mode 755" test "$(owner_and_mode "$settings_dir")" = "root:root 755"
check "$settings_link is a link to $settings" leads_to_settings
owned_by_package() { dpkg-query -S "$1" >/dev/null 2>&1; }
check "the package owns $settings_link" owned_by_package "$settings_link"
check "/usr/bin/scale-display leads to $program" test "$(readlink -f /usr/bin/scale-display)" = "$program"
check "icon, menu entry, metainfo, manual page, copyright and changelog installed" \
    test -f /usr/share/icons/hicolor/scalable/apps/scale-display.svg -a -f "$desktop_file" -a -f "$metainfo" \
    -a -f /usr/share/man/man1/scale-display.1.gz -a -f /usr/share/doc/$package/copyright \
    -a -f /usr/share/doc/$package/changelog.Debian.gz

operator_cannot_touch() { # true when the operator can neither create nor change the file
    if runuser -u "$operator" -- touch "$1" 2>/dev/null; then
        [[ $1 == "$program" ]] || rm -f "$1"
        return 1
    fi
}
check "$operator cannot create files in $program_dir" operator_cannot_touch "$program_dir/x"
check "$operator cannot change $program" operator_cannot_touch "$program"
# operator_cannot "what" shell-command: the operator tries; nothing may change.
operator_cannot() {
    local what=$1 before
    before=$(ls -lAn --time-style=+ "$settings_dir"; sha256sum "$settings" "$journal")
    if runuser -u "$operator" -- sh -c "$2" 2>/dev/null; then
        fail "$operator can $what"
    elif [[ $(ls -lAn --time-style=+ "$settings_dir"; sha256sum "$settings" "$journal") != "$before" ]]; then
        fail "$operator cannot $what, but the folder changed"
    else
        pass "$operator cannot $what"
    fi
}
operator_cannot "create a file in $settings_dir" "touch '$settings_dir/new'"
operator_cannot "make a link in $settings_dir" "ln -s /etc/shadow '$settings_dir/link'"
operator_cannot "make a FIFO in $settings_dir" "mkfifo '$settings_dir/fifo'"
operator_cannot "make a folder in $settings_dir" "mkdir '$settings_dir/folder'"
operator_cannot "link the settings file to another name" "ln '$settings' '$settings_dir/hard'"
operator_cannot "replace the settings file" "cp '$settings' /tmp/sd.$$ && mv -f /tmp/sd.$$ '$settings'"
operator_cannot "replace the settings file with a link" "ln -sfn /etc/shadow '$settings'"
operator_cannot "remove the journal" "rm -f '$journal'"
operator_cannot "rename the settings file" "mv '$settings' '$settings.old'"
operator_cannot "change the folder's mode" "chmod 0777 '$settings_dir'"
operator_cannot "change the file's mode" "chmod 06775 '$settings'"
check "$operator may write the settings file and its journal (group dialout)" \
    runuser -u "$operator" -- test -w "$settings" -a -w "$journal"
# Someone of no group, neither an operator nor root: the file may hold a
# broker's password, and whoever may open it may hold its lock and so make
# every operator's save fail. The operator's own read and lock show that
# the same commands work where they are allowed.
as_outsider() { setpriv --reuid=$outsider --regid=$outsider --clear-groups "$@"; }
for file in "$settings" "$journal"; do
    check "$operator can read and lock $file" runuser -u "$operator" -- flock -n "$file" cat "$file"
    if as_outsider cat "$file" >/dev/null 2>&1; then fail "uid $outsider of no group can read $file"
    else pass "uid $outsider of no group cannot read $file"; fi
    if as_outsider flock -n "$file" true 2>/dev/null; then fail "uid $outsider of no group can lock $file"
    else pass "uid $outsider of no group cannot lock $file"; fi
done

# --- the new program as an operator ----------------------------------------------

start_and_close "new package"
echo "      $(stat -c '%U:%G %a %s bytes' "$settings" 2>/dev/null) $settings"
check "settings file saved in place by $operator: still root:dialout 660, the journal empty" \
    test "$(owner_and_mode "$settings"; owner_and_mode "$journal"; stat -c %s "$journal")" = \
    "$(printf 'root:dialout 660\nroot:dialout 660\n0')"
check "the new program read the operator's settings and saved them again" \
    test "$(cat "$settings")" = "$saved"
check "$settings_link is still a link to $settings" leads_to_settings
check "nothing else in $settings_dir" holds_only "$settings_dir" "$(printf '%s\n' scale-display.ini scale-display.ini.journal)"
check "no temporary file left in $program_dir" \
    holds_only "$program_dir" "$(printf '%s\n' move-publish-settings scale-display scale-display-mqtt.so scale-display.ini | sort)"
check "nothing else in $publish_dir" holds_only "$publish_dir" "$(printf '%s\n' mqtt-password publish.ini)"

publishing_before=$(owner_and_mode "$publish"; owner_and_mode "$publish_password"; cat "$publish" "$publish_password")
run_logged "dpkg-reconfigure $package" "$work/reconfigure.log" dpkg-reconfigure "$package" || true
check "configuring again keeps the folders and the operator's settings" \
    test "$(owner_and_mode "$program_dir"; owner_and_mode "$settings_dir"; owner_and_mode "$settings"; cat "$settings")" \
    = "$(printf 'root:root 755\nroot:root 755\n%s\n%s' "root:dialout 660" "$saved")"
check "and the publishing settings" test "$(owner_and_mode "$publish_dir"; owner_and_mode "$publish"
    owner_and_mode "$publish_password"; cat "$publish" "$publish_password")" = "$(printf 'root:root 755\n%s' "$publishing_before")"

# --- remove and purge ----------------------------------------------------------

run_logged "apt-get remove $package" "$work/remove.log" apt-get remove -y -q "$package" || true
check "program, menu entry, icon, metainfo and links gone" \
    test ! -e "$program" -a ! -e "$desktop_file" -a ! -L /usr/bin/scale-display -a ! -e "$metainfo" \
    -a ! -L "$settings_link" -a ! -e /usr/share/icons/hicolor/scalable/apps/scale-display.svg
check "$program_dir gone after remove" test ! -e "$program_dir"
check "settings kept after remove" test "$(cat "$settings" 2>/dev/null)" = "$saved"
check "publishing settings kept after remove" \
    test "$(owner_and_mode "$publish"; owner_and_mode "$publish_password"; cat "$publish" "$publish_password")" = "$publishing_before"

run_logged "apt-get install $deb again" "$work/reinstall.log" apt-get install -y -q "$deb" || true
check "reinstalling finds the operator's settings through the link" \
    test "$(owner_and_mode "$settings"; cat "$settings_link" 2>/dev/null)" \
    = "$(printf '%s\n%s' "root:dialout 660" "$saved")"

# The earliest packages' layout: the settings file itself in /opt/scale-display,
# a folder the operators could write. Upgrading from such a package moves the
# file to where the link leads and takes the old folder away. It is made from
# the package of $old_commit, so that dpkg sees an upgrade from an older
# version, as on an operator's PC: the move is done only then.
apt-get purge -y -q "$package" >"$work/purge-for-earliest.log" 2>&1 || fail "purge before the earliest layout"
run_logged "apt-get install the package of $old_commit again" "$work/old-reinstall.log" \
    apt-get install -y -q "$old_deb" || true
{ rm -f "$old_program_dir/scale-display.ini" && rm -rf "$settings_dir" &&
    printf '[Com port]\r\nNumber=COM7\r\n' >"$old_program_dir/scale-display.ini" &&
    chown "$operator:dialout" "$old_program_dir/scale-display.ini" && chmod 0664 "$old_program_dir/scale-display.ini" &&
    chgrp dialout "$old_program_dir" && chmod 2775 "$old_program_dir"; } ||
    fail "cannot set up the earliest packages' layout"
run_logged "dpkg -i $deb over the earliest layout" "$work/earliest.log" dpkg -i "$deb" || true
check "the earliest layout's settings moved to $settings, the old folder gone" \
    test "$(owner_and_mode "$settings_dir"; owner_and_mode "$settings"; readlink "$settings_link"
        cat "$settings_link" 2>/dev/null; [[ -e $old_program_dir ]] && echo "$old_program_dir is still there")" \
    = "$(printf 'root:root 755\n%s\n%s\n[Com port]\r\nNumber=COM7\r' "root:dialout 660" "$settings")"

run_logged "apt-get purge $package" "$work/purge.log" apt-get purge -y -q "$package" || true
check "$program_dir, $settings_dir and $publish_dir gone after purge" \
    test ! -e "$program_dir" -a ! -e "$settings_dir" -a ! -e "$publish_dir"

if [[ $failures -eq 0 ]]; then
    echo "PASS: all package checks"
else
    echo "FAIL: $failures package check(s)"
    exit 1
fi

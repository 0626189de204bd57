#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The upgrade's move of the [Publish] section out of the shared settings file
# (packaging/debian/move-publish-settings), on files laid out as the package
# lays them out. Each case checks the bytes left in the shared file and those
# of the files made, their owners and modes, the warning, and that the
# program reads from the new file the very settings it read from the section
# (settings-client publish); a second run changes nothing.
#   move_publish.sh MOVER SETTINGS-CLIENT
# Runs as root, since the files are root's; without root it is skipped
# (exit 77). KEEP=1 leaves the cases' files for a look afterwards.
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../.ci/lib.sh"

mover=$1
client=$2
[[ $(id -u) -eq 0 ]] || { echo "SKIP: the files are root's: needs root"; exit 77; }
command -v python3 >/dev/null || { echo "SKIP: python3 makes the journal records"; exit 77; }
command -v strace >/dev/null || { echo "SKIP: strace cuts a move short"; exit 77; }
group=dialout
getent group "$group" >/dev/null || group=$(id -gn)

work=$(mktemp -d)
chmod 0755 "$work"
trap '[[ -n ${KEEP:-} ]] || rm -rf "$work"' EXIT

same_bytes() { cmp -s "$1" <(printf '%s' "$2"); }
owner_and_mode() { stat -c '%U:%G %a' "$1"; }
snapshot() { if [[ -e $1 ]]; then owner_and_mode "$1"; sha256sum <"$1"; else echo none; fi; }
# A journal record as the program writes it, with Python's CRC-32: the
# mover's own must agree with it to take the text.
journal_record() {
    python3 -c 'import sys, zlib; t = sys.argv[1].encode("latin-1")
sys.stdout.buffer.write(b"scale-display journal 1\n%d %08x\n" % (len(t), zlib.crc32(t)) + t)' "$1"
}

# run_case WHAT MOVE BEFORE AFTER PUBLISH PASSWORD WARNING [SETUP]
#   BEFORE, AFTER: the shared file's text before and after;
#   PUBLISH, PASSWORD: the bytes of publish.ini and the password file made,
#   or "-" for one left as it was (or missing); WARNING: a pattern the
#   warning must match, or "-" for none; SETUP: shell run in the case's
#   folder first ($etc, $settings...), where original.ini is the text the
#   program read from the shared file before.
case_number=0
run_case() {
    local what=$1 move=$2 before=$3 after=$4 publish_text=$5 password_text=$6 warning=$7 setup=${8:-}
    local dir=$work/$((++case_number))
    local settings=$dir/scale-display.ini journal=$dir/scale-display.ini.journal etc=$dir/etc
    local publish=$etc/publish.ini password=$etc/mqtt-password
    echo "--- $what"
    mkdir -p "$etc"
    chmod 0755 "$dir" "$etc"
    printf '%s' "$before" >"$settings"
    : >"$journal"
    printf '%s' "$before" >"$dir/original.ini"
    (cd "$dir" && export settings journal etc publish password group && eval "$setup")
    chown "root:$group" "$settings" "$journal"
    chmod 0660 "$settings" "$journal"
    local publish_before password_before
    publish_before=$(snapshot "$publish")
    password_before=$(snapshot "$password")
    local run=("$mover" "$settings" "$journal" "$publish" "$password" "$group" "$move")
    local status=0
    "${run[@]}" 2>"$dir/stderr" || status=$?
    sed 's/^/      /' "$dir/stderr"
    check "$what: runs to the end" test "$status" -eq 0
    check "$what: the shared file's text" same_bytes "$settings" "$after"
    check "$what: the shared file stays root:$group 660, its journal empty" test \
        "$(owner_and_mode "$settings"; owner_and_mode "$journal"; stat -c %s "$journal")" = \
        "$(printf 'root:%s 660\nroot:%s 660\n0' "$group" "$group")"
    if [[ $publish_text == - ]]; then
        check "$what: publish.ini left as it was" test "$(snapshot "$publish")" = "$publish_before"
    else
        check "$what: publish.ini, root:root 644" test "$(owner_and_mode "$publish")" = "root:root 644"
        check "$what: publish.ini's text" same_bytes "$publish" "$publish_text"
        check "$what: the program reads from publish.ini what it read from the section" test \
            "$("$client" publish "$publish")" = "$("$client" publish "$dir/original.ini")"
        check "$what: and nothing of it from the shared file" test "$("$client" publish "$settings")" = off
    fi
    if [[ $password_text == - ]]; then
        check "$what: the password file left as it was" test "$(snapshot "$password")" = "$password_before"
    else
        check "$what: the password file, root:$group 640" test "$(owner_and_mode "$password")" = "root:$group 640"
        check "$what: the password file's text" same_bytes "$password" "$password_text"
    fi
    if [[ $warning == - ]]; then
        check "$what: no warning" test ! -s "$dir/stderr"
    else
        check "$what: a warning that says what to do" grep -qE "$warning" "$dir/stderr"
    fi
    check "$what: the operators' settings as the program reads them" test \
        "$("$client" read "$settings")" = "$("$client" read "$dir/original.ini")"
    check "$what: no temporary file left" test -z "$(find "$etc" -name '.*')"
    local state
    state=$(cd "$dir" && find . -type f ! -name stderr -exec sha256sum {} + | sort)
    "${run[@]}" 2>/dev/null || true
    check "$what: a second run changes nothing" test "$state" = "$(cd "$dir" && find . -type f ! -name stderr -exec sha256sum {} + | sort)"
}

com=$'[Com port]\r\nNumber=/dev/ttyUSB3\r\nSpeed, bps=19200\r\n'
window=$'[Window]\r\n; dock 2\r\nTop=10\r\n'
section=$'[Publish]\r\nBroker=mqtt://broker.plant:1883\r\n; the north bridge\r\nStation=north\r\nUser=scale\r\n'

run_case "a password moves to a file of its own" 1 \
    "$com$section"$'Password = "p w" \r\nCA file=\r\n\r\n'"$window" \
    "$com$window" \
    "$section"$'Password file='"$work/1/etc/mqtt-password"$'\r\nCA file=\r\n\r\n' \
    $'p w\n' -
run_case "lines that end in LF or a lone CR, the section first after a byte-order mark" 1 \
    $'\xEF\xBB\xBF[publish]\nbroker=mqtt://b\rpassword=s3\n'"$com" \
    $'\xEF\xBB\xBF'"$com" \
    $'[publish]\nbroker=mqtt://b\rPassword file='"$work/2/etc/mqtt-password"$'\n' \
    $'s3\n' -
run_case "a later [Publish] section is dead text, and goes too" 1 \
    "$section"$'Password=first\r\n'"$com"$'[PUBLISH]\r\nPassword=second\r\n'"$window" \
    "$com$window" \
    "$section"$'Password file='"$work/3/etc/mqtt-password"$'\r\n' \
    $'first\n' -
run_case "an empty Password file before the password gives way" 1 \
    "$com"$'[Publish]\r\nBroker=mqtt://b\r\nPassword file=\r\nPassword=pw\r\n' \
    "$com" \
    $'[Publish]\r\nBroker=mqtt://b\r\nPassword file='"$work/4/etc/mqtt-password"$'\r\n' \
    $'pw\n' -
run_case "a Password file of root's stays; a Password beside it was never used and goes" 1 \
    "$com"$'[Publish]\r\nBroker=mqtt://b\r\nPassword=old\r\nPassword file='"$work/5/roots"$'\r\n' \
    "$com" \
    $'[Publish]\r\nBroker=mqtt://b\r\nPassword file='"$work/5/roots"$'\r\n' \
    - - \
    "printf 'pw\\n' >roots && chmod 0640 roots"
run_case "a Password file of another user stays, with a warning" 1 \
    "$com"$'[Publish]\r\nBroker=mqtt://b\r\nPassword file='"$work/6/theirs"$'\r\n' \
    "$com" \
    $'[Publish]\r\nBroker=mqtt://b\r\nPassword file='"$work/6/theirs"$'\r\n' \
    - "chown root:$group '$work/6/theirs'" \
    "printf 'pw\\n' >theirs && chown 4242:4242 theirs && chmod 0600 theirs"
run_case "a save cut off left its text in the journal: that text is the one moved" 1 \
    $'[Com port]\r\nNumber=torn' \
    "$com" \
    "$section" - - \
    "journal_record '$com$section' >\"\$journal\" && printf '%s' '$com$section' >original.ini"
run_case "no section: nothing to do" 1 "$com$window" "$com$window" - - -
run_case "publish.ini there already: both stay, with a warning" 1 \
    "$com$section" "$com$section" - - "does not use" \
    "printf '[Publish]\\r\\nBroker=mqtt://mine\\r\\n' >\"\$publish\""
run_case "another password file there already: nothing moves, with a warning" 1 \
    "$com"$'[Publish]\r\nBroker=mqtt://b\r\nPassword=new\r\n' \
    "$com"$'[Publish]\r\nBroker=mqtt://b\r\nPassword=new\r\n' - - "holds another password" \
    "printf 'old\\n' >\"\$password\""
run_case "not an upgrade from a package that read the section: it stays, with a warning" 0 \
    "$com$section" "$com$section" - - "does not use"

# Cut short where the shared file is half rewritten (its truncation, the
# second of the run, fails after the journal's): the journal holds the new
# text whole, so the program reads the settings without the section, not
# the old bytes that the new text did not cover; the next run changes
# nothing and the program's next save finishes the rewrite.
echo "--- cut short in the middle of rewriting the shared file"
dir=$work/cut
settings=$dir/scale-display.ini
etc=$dir/etc
mkdir -p "$etc"
printf '%s' "$com$window$section" >"$settings"
: >"$settings.journal"
chown "root:$group" "$settings" "$settings.journal"
chmod 0660 "$settings" "$settings.journal"
run=("$mover" "$settings" "$settings.journal" "$etc/publish.ini" "$etc/mqtt-password" "$group" 1)
check "the move fails where the file's truncation fails" \
    bash -c '! strace -f -o /dev/null -e trace=ftruncate -e inject=ftruncate:error=EIO:when=2 "$@" 2>/dev/null' _ "${run[@]}"
check "the file is torn: the old section's bytes are still in it" grep -q '^\[Publish\]' "$settings"
check "the program reads no [Publish] from the shared file" test "$("$client" publish "$settings")" = off
check "and the operators' settings" test "$("$client" read "$settings")" = /dev/ttyUSB3
check "publish.ini was made first" test -s "$etc/publish.ini"
state=$(cd "$dir" && find . -type f -exec sha256sum {} + | sort)
check "a second run says nothing" test -z "$("${run[@]}" 2>&1)"
check "and changes nothing" test "$state" = "$(cd "$dir" && find . -type f -exec sha256sum {} + | sort)"

if [[ $failures -ne 0 ]]; then
    echo "FAIL: $failures check(s)"
    exit 1
fi
echo "PASS: move-publish"

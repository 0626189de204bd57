#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# One operator against another, and against root, through the settings file;
# and two operators closing at the same moment.
# The attacker (uid 4242, group dialout) works in a settings folder the group
# may write, as packages up to 2.1.1.7-1 made it; the victim (uid 4343, or
# root) starts and closes the program over and over through the program's
# own reader and writer (settings-client), which find the settings through
# root's link beside the program, as installed. Each case checks that
# the attack got nothing.
#   attack.sh CASE SETTINGS-CLIENT
# CASE: link-swap, link-swap-root, setid, leak, fifo, sparse, new-layout,
# publish-secret, closes-at-once.
# Runs as root, playing the users through setpriv; without root it is
# skipped (exit 77).
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../.ci/lib.sh"

case_name=$1
client=$2
[[ $(id -u) -eq 0 ]] || { echo "SKIP: playing two users needs root"; exit 77; }
command -v setpriv >/dev/null || { echo "SKIP: setpriv (util-linux) is missing"; exit 77; }

attacker=4242
victim=4343
group=$(getent group dialout | cut -d: -f3)
group=${group:-20}
as_attacker() { setpriv --reuid=$attacker --regid=$group --clear-groups env FOLDER="$folder" MAKE_ALT="${make_alt:-true}" "$@"; }
as_victim() { setpriv --reuid=$victim --regid=$victim --groups=$group "$@"; }

work=$(mktemp -d)
chmod 0755 "$work"
attacker_pid=
stop_attacker() {
    if [[ -n $attacker_pid ]]; then
        kill "$attacker_pid" 2>/dev/null || true
        wait "$attacker_pid" 2>/dev/null || true
        attacker_pid=
    fi
}
trap 'stop_attacker; rm -rf "$work"' EXIT

folder=$work/settings
settings=$folder/scale-display.ini
# The program finds its settings through root's link beside it, as installed.
program_dir=$work/program
beside_program=$program_dir/scale-display.ini
mkdir "$program_dir"
ln -s "$settings" "$beside_program"
# The shared folder of the old packages, with the file and its journal the
# way the maintainer scripts make them (0664 then, 0660 now).
make_folder() { # make_folder MODE [FILE-MODE]
    mkdir "$folder"
    chown "root:$group" "$folder"
    chmod "$1" "$folder"
    for file in "$settings" "$settings.journal"; do
        : >"$file"
        chown "root:$group" "$file"
        chmod "${2:-0664}" "$file"
    done
}
# The attacker, in the settings folder, until stopped: makes "alt" with the
# shell command given, then swaps it with the settings name as fast as the
# kernel allows (renameat2 RENAME_EXCHANGE, one call a swap), so that any
# gap between a check and a use is hit.
start_attacker() {
    as_attacker bash -c "cd '$folder' && cp '$plain' plain && chmod 0666 plain && mv -T plain scale-display.ini && $1" ||
        { echo "FAIL: the attacker could not set up"; exit 1; }
    # setpriv, env and python3 each exec the next, so the pid taken here is
    # the swapping loop's own and stop_attacker ends it (a shell function
    # run in the background would leave the loop running after the test).
    setpriv --reuid=$attacker --regid=$group --clear-groups env FOLDER="$folder" MAKE_ALT="${make_alt:-true}" \
        /usr/bin/python3 -c '
import ctypes, os
libc = ctypes.CDLL(None, use_errno=True)
AT_FDCWD, RENAME_EXCHANGE = -100, 2
os.chdir(os.environ["FOLDER"])
while True:
    if libc.renameat2(AT_FDCWD, b"scale-display.ini", AT_FDCWD, b"alt", RENAME_EXCHANGE) != 0:
        # The victim replaced one of the two: make "alt" again.
        os.system(os.environ["MAKE_ALT"])
' >/dev/null 2>&1 &
    attacker_pid=$!
}
plain=$work/plain.ini
printf '[Com port]\r\nNumber=COM7\r\n' >"$plain"
chmod 0644 "$plain"

snapshot() { stat -c '%i %s %U:%G %a' "$1"; sha256sum <"$1"; }
# Runs the client with a generous limit: a hang is a failure, not a wait.
run_client() { # run_client [as_victim] cycle PATH COUNT
    local status=0
    "$@" >"$work/client.log" 2>&1 || status=$?
    sed 's/^/      /' "$work/client.log"
    return $status
}

case $case_name in
link-swap | link-swap-root)
    # The settings name flips between a plain file and a link to a file of
    # the victim's; the victim's saves must never reach that file.
    make_folder 2775
    if [[ $case_name == link-swap ]]; then
        home=$work/home
        target=$home/.profile
        victim_runs=as_victim
        mkdir "$home"
        printf 'PATH=$HOME/bin:$PATH\n' >"$target"
        chown -R "$victim:$victim" "$home"
    else
        home=$work/etc
        target=$home/passwd
        victim_runs=
        mkdir "$home"
        printf 'root:x:0:0:root:/root:/bin/bash\n' >"$target"
    fi
    chmod 0755 "$home"
    chmod 0644 "$target"
    before=$(snapshot "$target")
    make_alt="ln -sfn '$target' alt"
    start_attacker "$make_alt"
    check "the victim's program ran to the end" run_client $victim_runs timeout 600 "$client" cycle "$beside_program" 300
    stop_attacker
    check "$target untouched: same file, same bytes, owner and mode" test "$(snapshot "$target")" = "$before"
    ;;
setid)
    # The attacker's own program left at the settings name, set-user-id and
    # set-group-id: no save may turn it into one of the victim's.
    make_folder 2775
    as_attacker sh -c "cp /bin/true '$folder/x' && chmod 06775 '$folder/x' && mv -T '$folder/x' '$settings'"
    check "the victim's program ran to the end" run_client as_victim timeout 600 "$client" cycle "$beside_program" 3
    found=$(find "$folder" -type f -perm /6000 ! -user $attacker -printf '%p %u %m\n')
    check "no set-id file of anyone but the attacker in the folder${found:+: $found}" test -z "$found"
    ;;
leak)
    # The name flips between a link to a file only root may read and a plain
    # file of the attacker's: root's saves must never put the secret where
    # the attacker can read it.
    make_folder 2775
    secret=$work/secret
    printf 'TOP-SECRET-4f1c\n' >"$secret"
    chmod 0600 "$secret"
    make_alt="ln -sfn '$secret' alt"
    start_attacker "$make_alt"
    check "root's program ran to the end" run_client timeout 600 "$client" cycle "$beside_program" 600
    stop_attacker
    leaked=$(grep -rls TOP-SECRET "$folder" || true)
    check "the secret is in no file of the folder${leaked:+: $leaked}" test -z "$leaked"
    ;;
fifo)
    # A FIFO swapped in at the settings name: start and close go on.
    make_folder 2775
    make_alt="rm -f alt; mkfifo alt"
    start_attacker "$make_alt"
    check "the victim's program starts and closes 300 times without hanging" \
        run_client as_victim timeout 300 "$client" cycle "$beside_program" 300
    stop_attacker
    ;;
sparse)
    # A 2 GB sparse file at the settings name: read as missing, not loaded.
    make_folder 2775
    as_attacker sh -c "truncate -s 2G '$folder/x' && mv -T '$folder/x' '$settings'"
    # ATTACK_NO_MEMORY_LIMIT: the build's sanitizer cannot start under one.
    limit="ulimit -v 1048576 &&"
    [[ -n ${ATTACK_NO_MEMORY_LIMIT:-} ]] && limit=
    check "the victim starts with the defaults and the saves leave the file alone, in 1 GB of memory" \
        run_client as_victim bash -c "$limit timeout 300 '$client' cycle '$beside_program' 2"
    check "the defaults were read" grep -q '^COM1$' <(as_victim "$client" read "$beside_program")
    check "the big file was not rewritten" test "$(stat -c %s "$settings")" = $((2 << 30))
    ;;
new-layout)
    # The folder as the package makes it now: root's, the file and its
    # journal root:dialout 0660. The operators save; the attacker can
    # neither create, replace nor link anything in it, and a user of no
    # group can neither read the file nor hold its lock.
    make_folder 0755 0660
    for move in "touch '$folder/new'" "ln -s /etc/passwd '$folder/link'" "mkfifo '$folder/fifo'" \
        "ln '$settings' '$folder/hard'" "mv -T '$plain' '$settings'" "rm -f '$settings'" \
        "ln -sfn /etc/passwd '$settings'"; do
        check "the attacker cannot: $move" bash -c "! setpriv --reuid=$attacker --regid=$group --clear-groups sh -c \"$move\" 2>/dev/null"
    done
    check "the victim saves" run_client as_victim timeout 600 "$client" cycle "$beside_program" 2
    check "the settings hold the victim's last save" grep -q $'^Number=COM2\r$' "$settings"
    check "file and journal stay root:dialout 0660, the journal empty" \
        test "$(stat -c '%U:%g %a %s' "$settings.journal"; stat -c '%U:%g %a' "$settings")" = \
        "$(printf 'root:%s 660 0\nroot:%s 660' "$group" "$group")"
    outsider=4244
    for file in "$settings" "$settings.journal"; do
        check "the victim can read and lock $file" as_victim sh -c "flock -n '$file' cat '$file' >/dev/null"
        check "uid $outsider of no group can neither read nor lock $file" bash -c \
            "! setpriv --reuid=$outsider --regid=$outsider --clear-groups cat '$file' 2>/dev/null &&
             ! setpriv --reuid=$outsider --regid=$outsider --clear-groups flock -n '$file' true 2>/dev/null"
    done
    check "nothing else in the folder" test "$(ls -A "$folder" | tr '\n' ' ')" = "scale-display.ini scale-display.ini.journal "
    ;;
publish-secret)
    # The attacker names a broker of their own and a secret in the shared
    # file: neither root's program nor the victim's may take either (they
    # would send the secret to that broker as its password).
    make_folder 0755
    roots=$work/root-only
    printf 'ROOT-SECRET-77a2\n' >"$roots"
    chmod 0600 "$roots"
    victims=$work/victim-group
    printf 'VICTIM-SECRET-91b0\n' >"$victims"
    chown "root:$victim" "$victims"
    chmod 0640 "$victims"
    for secret in "$roots" "$victims"; do
        as_attacker sh -c "printf '[Publish]\r\nBroker=mqtt://127.0.0.1:18830\r\nPassword file=$secret\r\n' >>'$settings'"
        check "the attacker wrote the section" grep -q "Password file=$secret" "$settings"
        for runs in as_victim ""; do
            seen=$($runs "$client" publish "$beside_program")
            echo "      ${runs:-root}: $seen"
            check "${runs:-root} takes neither the broker nor $(basename "$secret")" \
                test "$seen" = "MQTT: off in shared settings"
        done
        : >"$settings"
    done
    ;;
closes-at-once)
    # Two operators, two users, close at the same moment with different
    # complete sets, 50 times, in the package's layout: each time the file
    # must hold one whole set, the one or the other's, every other line kept.
    make_folder 0755
    chmod 0660 "$settings" "$settings.journal"
    printf '; station 3\r\n[Station]\r\nName=North gate\r\n[Publish]\r\nBroker=127.0.0.1\r\n' >"$settings"
    second=4444
    as_second() { setpriv --reuid=$second --regid=$second --groups=$group "$@"; }
    # The bytes each set leaves, saved alone into a copy.
    for set in a b; do
        mkdir "$work/alone-$set"
        cp "$settings" "$work/alone-$set/scale-display.ini"
        "$client" save "$work/alone-$set/scale-display.ini" $set
    done
    ready=$work/ready
    gate=$work/gate
    mkfifo -m 0666 "$ready" "$gate"
    rounds=50 wins_a=0 wins_b=0 mixed=0 failed=0
    for ((round = 1; round <= rounds; ++round)); do
        # Held open for reading and writing: the clients' bytes wait in it,
        # and an open of the gate returns at once for a client that comes late.
        exec 4<>"$ready"
        as_victim "$client" save "$beside_program" a "$ready" "$gate" &
        first_pid=$!
        as_second "$client" save "$beside_program" b "$ready" "$gate" &
        second_pid=$!
        read -r -N 2 -t 120 -u 4 || failed=$((failed + 1))
        exec 3<>"$gate"
        first_status=0 second_status=0
        wait $first_pid || first_status=$?
        wait $second_pid || second_status=$?
        exec 3>&- 4>&-
        [[ $first_status -eq 0 && $second_status -eq 0 ]] || failed=$((failed + 1))
        if cmp -s "$settings" "$work/alone-a/scale-display.ini"; then
            wins_a=$((wins_a + 1))
        elif cmp -s "$settings" "$work/alone-b/scale-display.ini"; then
            wins_b=$((wins_b + 1))
        else
            mixed=$((mixed + 1))
            echo "      round $round left:"
            sed 's/^/        /' "$settings"
        fi
        [[ ! -s $settings.journal ]] || failed=$((failed + 1))
    done
    echo "      of $rounds rounds the last save was a's $wins_a times, b's $wins_b times"
    check "both operators saved in every round, and the journal was empty after it" test $failed -eq 0
    check "every round left one whole set of settings" test $mixed -eq 0
    check "file and journal stay root:dialout 0660" \
        test "$(stat -c '%U:%g %a' "$settings" "$settings.journal" | sort -u)" = "root:$group 660"
    ;;
*)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac

if [[ $failures -ne 0 ]]; then
    echo "FAIL: $case_name: $failures check(s)"
    exit 1
fi
echo "PASS: $case_name"

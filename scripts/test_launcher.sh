#!/usr/bin/env bash
# Runs one test program (or test script) so that
#  - the sanitizer output of every process it starts (services, daemons,
#    helper programs, under any account) is collected in a folder of its own
#    outside every machine root, and any report fails the test;
#  - nothing it starts outlives it, even when it is killed or times out: its
#    processes carry a mark in their environment, and a watcher that is no
#    child of this script ends every marked process and removes the test's
#    temporary files once this script has gone, however it went;
#  - the roots it makes in /tmp are made in a folder of its own, seen as /tmp
#    by the test alone (when the account may make a mount namespace), so a
#    killed test leaves none behind; a checkout or build tree under /tmp
#    stays where it is in that view.
# Usage: test_launcher.sh PROGRAM [ARGUMENT...]
set -u

scratch=$(mktemp -d /var/tmp/scanner-test.XXXXXX) || exit 1
chmod 0755 "$scratch"
logs="$scratch/sanitizer"
tmp="$scratch/tmp"
mkdir -m 1777 "$logs" "$tmp"
mark="SCANNER_TEST_RUN=$(basename "$scratch")"
export "${mark?}"

# Appends log_path to what the caller set for each sanitizer.
for var in ASAN_OPTIONS TSAN_OPTIONS UBSAN_OPTIONS; do
    prefix=${var%%_*}
    export "$var=${!var:+${!var}:}log_path=$logs/${prefix,,}"
done

# The sanitizer runtimes of this compiler (GCC 12) find the bounds of a
# thread's block of a run-time loaded library's thread-local data by a guess
# from older C libraries: a block that starts 16 bytes past a page boundary
# is taken to follow a 16-byte header giving its true start and size. This C
# library (2.36) puts no header there; the 16 bytes are the allocator's own
# record of the block (the address sanitizer) or the end of the block before
# it (the race detector). The leak checker then scans from a wild address
# and crashes at exit ("Tracer caught signal 11"), as scanstack's did when
# libjpeg's thread-local word came there; the race detector forgets the
# history of whatever range it read. The guess is all the interception does
# with this C library, which allocates those blocks with malloc from the
# dynamic linker: the leak checker still scans them, as roots, since it
# takes what the linker allocated for reachable.
for var in ASAN_OPTIONS TSAN_OPTIONS; do
    export "$var=${!var}:intercept_tls_get_addr=0"
done

# The programs that show windows in the tests do so on Qt's offscreen
# platform, whose plug-in leaves its screen object (and what hangs off it)
# unfreed at the process's end. Qt's libraries have no frame pointers, so
# the leak checker sees only the Qt function that allocated; what is
# reachable from a suppressed block is not reported either.
cat >"$scratch/lsan.supp" <<'EOF'
leak:libqoffscreen.so
leak:QScreen::QScreen
leak:QPlatformScreen::QPlatformScreen
leak:QWindowSystemInterface::handleScreenAdded
EOF
export "LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$scratch/lsan.supp"

# The C library keeps the stacks of ended threads in a cache and frees their
# thread-local blocks in whichever thread trims it (one that ends, or one
# that starts another). The cache's own lock orders that free after the
# ended thread's allocation; the race detector does not see that lock, so
# the free would look like a race with the allocation.
cat >"$scratch/tsan.supp" <<'EOF'
race:_dl_deallocate_tls
EOF
export "TSAN_OPTIONS=$TSAN_OPTIONS:suppressions=$scratch/tsan.supp"

# Ends every process that carries the mark, but not the one named (the
# caller). Only builtins read the environments, so that no helper program of
# this function carries the mark itself.
end_marked() {
    local pass pid found env entry
    for pass in 1 2 3 4 5; do
        found=0
        for env in /proc/[0-9]*/environ; do
            pid=${env#/proc/}
            pid=${pid%/environ}
            [ "$pid" = "$1" ] && continue
            while IFS= read -r -d '' entry; do
                if [ "$entry" = "$mark" ]; then
                    kill -KILL "$pid" 2>/dev/null && found=1
                    break
                fi
            done 2>/dev/null <"$env"
        done
        [ $found = 0 ] && return
        sleep 0.2
    done
}

# The watcher: started twice removed, so that it is no descendant a killer
# of this script's process tree would find, and carries no mark.
launcher=$$
(
    trap '' HUP INT TERM
    env -u SCANNER_TEST_RUN setsid bash -c '
        while kill -0 '"$launcher"' 2>/dev/null; do sleep 1; done
        sleep 1
        '"$(declare -f end_marked)"'
        mark='"'$mark'"'
        end_marked $$
        rm -rf '"'$scratch'"'
    ' </dev/null >/dev/null 2>&1 &
)

# What the test needs from the machine's /tmp stays in sight in its own:
# the entry of /tmp (a folder or a file) that holds this checkout, the
# program, the folder the test runs in or a path the test is given, each
# mounted at its own place inside the private folder before that is put
# over /tmp.
kept_in_tmp() {
    local path entry
    for path in "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)" "$(pwd -P)" "$@"; do
        case "$path" in /tmp/?*) ;; *) continue ;; esac
        entry=${path#/tmp/}
        entry=/tmp/${entry%%/*}
        [ -e "$entry" ] && printf '%s\0' "$entry"
    done | sort -zu
}
# Shared sections stay in the machine's /dev/shm, where every process sees
# them; a folder there is swept only once no process holds it, so a root
# out of other tests' sight keeps its sections.
status=0
if [ "$(id -u)" = 0 ] && unshare --mount --propagation private true 2>/dev/null; then
    keep=()
    while IFS= read -r -d '' entry; do keep+=("$entry"); done < <(kept_in_tmp "$@")
    # shellcheck disable=SC2016
    unshare --mount --propagation private bash -c '
        tmp=$1 count=$2
        shift 2
        for entry in "${@:1:count}"; do
            if [ -d "$entry" ]; then mkdir -p "$tmp${entry#/tmp}"; else : >"$tmp${entry#/tmp}"; fi &&
                mount --bind "$entry" "$tmp${entry#/tmp}" || exit 125
        done
        shift "$count"
        mount --rbind "$tmp" /tmp && cd "$PWD" && exec "$@"' bash "$tmp" "${#keep[@]}" "${keep[@]}" "$@"
    status=$?
else
    "$@"
    status=$?
fi

# The pid of a process that carries the mark, from /proc/PID/environ; empty
# for one that has ended (or a pid taken since by a process of another test).
marked_pid() {
    local entry
    while IFS= read -r -d '' entry; do
        [ "$entry" = "$mark" ] && { echo "$1"; return; }
    done 2>/dev/null <"/proc/$1/environ"
}

# A process that has begun a sanitizer report (its log is there, named after
# its pid) and still runs is most likely still writing it: the address
# sanitizer symbolizes the stacks of a report before the process ends, which
# takes seconds on a loaded machine, while the test may well have ended
# already (a service that told its manager it had stopped, ending after).
# Such a process is given time to end by itself, so that no report is cut
# short; one that goes on running after a whole report (the race detector's
# do) is ended at the bound.
wait_for_reporters() {
    local limit=$((60 * ${SCANNER_TEST_TIMEOUT_SCALE:-1})) begin=$SECONDS log pid waiting
    while [ $((SECONDS - begin)) -lt "$limit" ]; do
        waiting=
        for log in "$logs"/*.[0-9]*; do
            [ -e "$log" ] || continue
            pid=${log##*.}
            [ -n "$(marked_pid "$pid")" ] && waiting="$waiting $pid"
        done
        [ -z "$waiting" ] && return
        sleep 0.2
    done
    echo "test_launcher: still running at the end of the test after its sanitizer report began:$waiting" >&2
}

# Whatever the test left running goes now (its daemons included).
wait_for_reporters
end_marked $$

# A log with only the leak checker's note of the suppressions it used is no
# report; anything else in a log is, a report cut short included.
only_suppressions_used() {
    awk '/^-+$/ || /^Suppressions used:/ || /^ *count +bytes +template *$/ || /^ *[0-9]+ +[0-9]+ +[^ ]+ *$/ || /^$/ { next }
         { other = 1; exit } END { exit other }' "$1"
}
reports=()
while IFS= read -r -d '' log; do
    only_suppressions_used "$log" || reports+=("$log")
done < <(find "$logs" -type f -size +0 -print0 | sort -z)
if [ "${#reports[@]}" -gt 0 ]; then
    echo "Sanitizer reports from the processes this test started:" >&2
    for report in "${reports[@]}"; do
        echo "==== $(basename "$report")" >&2
        cat "$report" >&2
    done
    [ $status = 0 ] && status=1
fi
rm -rf "$scratch"
exit $status

#!/usr/bin/env bash
# System calls of the controller per steady round of a whole load of the largest image: strace
# -c on `veclan --headless --once` while veclan-probe (batched) loads. One round is one frame: 39
# acknowledgements in, a frame on P6 and its strobes on P5 out; 191 blocks make 1,719 rounds,
# and the calls of a one-block load are taken off, so that only the rounds count.
# Not a test: it prints the figures.
#
# Usage: bash bench/syscalls.sh [BUILD_DIR]   (default build-bench; strace must be installed)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/counting.sh"
rounds=$((191 * 9))

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# One whole load of an image of the given size under strace -c; prints "syscall calls" lines.
count_load() {
    local size="$1" tag="$2"
    head -c "$size" /dev/urandom >"$work/$tag.rom"
    # The ports are chosen by the system and announced in the start lines.
    rm -f "$work/out"
    mkfifo "$work/out"
    strace -f -c -o "$work/$tag.strace" "$veclan" --headless --listen 127.0.0.1 --ports 0,0,0 --once \
        "$work/$tag.rom" >"$work/out" 2>"$work/err" </dev/null &
    local pid=$!
    exec 3<"$work/out"
    local ports
    ports="$(ports_from_start_lines 3 10)" || { echo "syscalls.sh: the controller did not start" >&2; exit 1; }
    cat <&3 >/dev/null &
    "$probe" --ports "$ports" --answer-limit 0 --timeout 60 >"$work/$tag.probe"
    wait "$pid" || true
    exec 3<&-
    # strace -c prints: % time, seconds, usecs/call, calls, [errors,] syscall.
    awk '$1 ~ /^[0-9.]+$/ && $NF ~ /^[a-z_0-9]+$/ && $NF != "total" { print $NF, $4 }' "$work/$tag.strace"
}

# A steady round is what a load of 191 blocks costs beyond a load of one block, per frame:
# start, link initialisation, handshake, end and exit cost the same in both and drop out.
count_load 48895 large >"$work/large.txt"
count_load 256 small >"$work/small.txt"
awk -v rounds="$(( rounds - 9 ))" '
    FNR == NR { small[$1] = $2; next }
    { extra = $2 - small[$1]; if (extra >= rounds / 2) { per[$1] = extra; total += extra } }
    END {
        for (c in per) printf "%-10s %7d  %.2f per round\n", c, per[c], per[c] / rounds
        printf "%-10s %7d  %.2f per round (%d rounds)\n", "together", total, total / rounds, rounds
    }' "$work/small.txt" "$work/large.txt"

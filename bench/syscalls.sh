#!/usr/bin/env bash
# System calls of the controller per round of a whole load of the largest image: strace -c on
# `veclan --headless --once` while veclan-probe (batched) loads. One round is one frame: 39
# acknowledgements in, a frame on P6 and its strobes on P5 out; 191 blocks make 1,719 rounds.
# Not a test: it prints the figures.
#
# Usage: bash bench/syscalls.sh [BUILD_DIR]   (default build-bench; strace must be installed)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/deps.sh"
veclan_ensure_packages "${VECLAN_BENCH_PACKAGES[@]}"
build="${1:-${BUILD_DIR:-$root/build-bench}}"
veclan="$build/src/app/veclan"
[[ -x "$veclan" ]] || veclan="$build/src/headless/veclan"
probe="$build/tools/probe/veclan-probe"
rounds=$((191 * 9))

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
head -c 48895 /dev/urandom >"$work/largest.rom"

# The ports are chosen by the system and announced in the start lines.
mkfifo "$work/out"
strace -f -c -o "$work/strace.txt" "$veclan" --headless --listen 127.0.0.1 --ports 0,0,0 --once \
    "$work/largest.rom" >"$work/out" 2>"$work/err" &
exec 3<"$work/out"
ports=()
while ((${#ports[@]} < 3)) && IFS= read -r -t 10 line <&3; do
    [[ "$line" =~ start\ Ok:\ ([0-9]+) ]] && ports+=("${BASH_REMATCH[1]}")
done
((${#ports[@]} == 3)) || { echo "syscalls.sh: the controller did not start" >&2; exit 1; }
cat <&3 >/dev/null &
"$probe" --ports "${ports[0]},${ports[1]},${ports[2]}" --answer-limit 0 --timeout 60 >"$work/probe.txt"
wait %1 || true

# The calls of the load: those made at least once every two rounds, counted over the whole run.
# strace -c prints: % time, seconds, usecs/call, calls, [errors,] syscall.
awk -v rounds="$rounds" '
    $1 ~ /^[0-9.]+$/ && $NF ~ /^[a-z_0-9]+$/ && $NF != "total" {
        if ($4 + 0 >= rounds / 2) { per[$NF] = $4; total += $4 }
    }
    END {
        for (c in per) printf "%-10s %7d  %.2f per round\n", c, per[c], per[c] / rounds
        printf "%-10s %7d  %.2f per round (%d rounds)\n", "together", total, total / rounds, rounds
    }' "$work/strace.txt"

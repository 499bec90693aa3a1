#!/usr/bin/env bash
# What 20,000 idle clients cost the controller (memory, processor) and whether a machine's whole
# load of the largest image still gets every answer in time meanwhile. Not a test: it prints
# the figures as markdown rows. The crowd needs some 20,200 descriptors here and as many in the
# controller: below that hard limit it is made smaller, and says so in its first row.
#
# Usage: bash bench/crowd.sh [CLIENTS]   (default 20000; BUILD_DIR default build-bench)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
clients="${1:-20000}"
generator=()
[[ -f "$build/CMakeCache.txt" ]] || generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
cmake --build "$build" -j2 --target veclan veclan-probe bench_crowd >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
head -c 48895 /dev/urandom >"$work/largest.rom"
echo "| figure | value |"
echo "|---|---|"
"$build/bench/harness/bench_crowd" --veclan "$build/src/app/veclan" --probe "$build/tools/probe/veclan-probe" \
    --rom "$work/largest.rom" --clients "$clients"

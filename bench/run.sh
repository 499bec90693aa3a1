#!/usr/bin/env bash
# veclan's benchmarks: builds the program and the benchmark programs in Release, runs them and
# prints the results as markdown (bench/README.md holds a copy of the output). This is not a
# test: no figure fails the run; each goal is printed as met or MISSED.
#
# Usage: bash bench/run.sh
# Environment: BUILD_DIR (default build-bench), LOAD_RUNS (11), STARTUP_RUNS (9).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
load_runs="${LOAD_RUNS:-11}"
startup_runs="${STARTUP_RUNS:-9}"
targets=(veclan veclan-probe bench_baseline_responder bench_engine bench_load bench_startup
         bench_bareqt_window bench_bareqt_server)

echo "building in $build (Release) ..." >&2
generator=()
[[ -f "$build/CMakeCache.txt" ]] || generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
cmake --build "$build" -j2 --target "${targets[@]}" >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The largest image, 191 blocks. Its bytes do not change the timing.
head -c 48895 /dev/urandom >"$work/largest.rom"

veclan="$build/src/app/veclan"
probe="$build/tools/probe/veclan-probe"
baseline="$build/bench/baseline/bench_baseline_responder"
harness="$build/bench/harness"

load() {   # placement name, wall goal, then the command prefix that places the processes
    local placement="$1" goal="$2"
    shift 2
    echo "whole loads, $placement ..." >&2
    "$@" "$harness/bench_load" --probe "$probe" --veclan "$veclan" --baseline "$baseline" \
        --rom "$work/largest.rom" --runs "$load_runs" --placement "$placement" --wall-goal "$goal" \
        --errors "$work/errors.txt" --trace "$work/load.trace" 2>>"$work/progress.txt"
}

loads="$(load unpinned 1.10)"
if command -v taskset >/dev/null; then
    loads+=$'\n'"$(load "one CPU (taskset -c 0)" 1.5 taskset -c 0)"
fi
echo "start-up and memory ..." >&2
startup="$("$harness/bench_startup" --veclan "$veclan" --bare-window "$build/bench/bareqt/bench_bareqt_window" \
    --bare-server "$build/bench/bareqt/bench_bareqt_server" --runs "$startup_runs" 2>>"$work/progress.txt")"
echo "engine ..." >&2
engine="$("$build/bench/engine/bench_engine")" || true
echo "rounds under callgrind ..." >&2
rounds="$(bash "$root/bench/rounds.sh" "$build" 2>>"$work/progress.txt")"

qt="$(pkg-config --modversion Qt6Core 2>/dev/null || echo unknown)"
cat <<EOF
## veclan benchmarks

$(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) CPUs ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')),
Linux $(uname -r), Qt $qt, load average at the end $(cut -d' ' -f1-3 /proc/loadavg).

### Whole load of the largest image

191 blocks, 67,045 acknowledgements; veclan-probe in batched mode against the baseline responder,
against \`veclan --headless --once\` and against the same with \`--trace\` to a file, taken in turns,
$load_runs runs each after one uncounted run of each. Wall time is the probe's, from the first acknowledgement to the last. CPU time is the
controller's from the moment it listens with the image loaded to its exit; "whole" adds its
start-up. Answer times run from an acknowledgement to the first strobe pulse of its answer, as the probe
sees them: the median of the loads' medians, and the loads' maxima (median load / worst load).

| placement | controller | runs | wall ms | x baseline | CPU ms | x baseline | CPU ms whole | answer median us | answer max us |
|---|---|---|---|---|---|---|---|---|---|
$(grep '^|' <<<"$loads")

### Start-up and peak memory

Medians of $startup_runs runs, in turns, under QT_QPA_PLATFORM=offscreen. Listening: until the
kernel lists the program's last port as listening. Idle: until its CPU time stops growing (window
shown and painted). CPU: the CPU time it took until idle. Peak: VmHWM once idle. The ratios are to
the bare program of the same kind; the QTextEdit window is a reference for the cost of showing
text at all.

| program | runs | listening ms | x bare | idle ms | x bare | CPU ms | x bare | peak MB | x bare |
|---|---|---|---|---|---|---|---|---|---|
$(grep '^|' <<<"$startup")

### One steady round, counted

\`bench/rounds.sh\`: callgrind's count of user instructions on the thread that answers the machine,
and of heap allocations there, per frame of a whole load (a load of 191 blocks less a load of
one, over the 1,710 frames between them), for the baseline responder, \`veclan --headless\`, the
window under offscreen and \`--trace\` to a file. Instruction counts do not move with the load of
the machine.

$(grep '^|' <<<"$rounds")

### Engine

\`bench_engine\`: whole transfers of the largest image through \`Read_PU\` into a sink that
discards the bytes.

\`\`\`
$engine
\`\`\`

### Goals

$(grep '^- ' <<<"$loads")
$(grep '^- ' <<<"$startup")
$(grep '^- ' <<<"$rounds")
- engine: $(grep '^goal' <<<"$engine" || echo "no figure")
EOF

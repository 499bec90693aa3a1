#!/usr/bin/env bash
# The work of one steady round, counted by callgrind: user instructions on the thread that
# answers the machine, and heap allocations there, per frame of a whole load. A load of 191
# blocks less a load of one block, over the 1,710 frames between them: start, link
# initialisation, handshake, end and exit cost the same in both and drop out. The counts are
# instructions, not seconds, so they do not move with the load of the machine.
# Not a test: it prints a markdown table and the goals, each met or MISSED.
#
# Usage: bash bench/rounds.sh [BUILD_DIR]   (default build-bench, a Release build with the
#        benchmarks; valgrind is installed when missing)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/counting.sh"
rounds=$((191 * 9 - 9))

work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null || true; [[ -n "${KEEP:-}" ]] || rm -rf "$work"' EXIT
head -c 48895 /dev/urandom >"$work/large.rom"
head -c 256 /dev/urandom >"$work/small.rom"

# Three TCP ports that nothing listens on now, for the window, which prints none of its own.
free_ports() {
    local found=() p
    while ((${#found[@]} < 3)); do
        p=$((20000 + RANDOM % 12000))   # below the system's ephemeral ports
        ss -Htln "sport = :$p" | grep -q . || found+=("$p")
    done
    echo "${found[0]},${found[1]},${found[2]}"
}

# Prints "instructions allocations" of the answering thread for one whole load.
#   $1: kind (baseline, headless, window, trace), $2: image
count_load() {
    local kind="$1" rom="$2" out="$work/cg.$kind.$(basename "$2")"
    rm -rf "$out" && mkdir -p "$out"
    local cmd=() ports=""
    case "$kind" in
        baseline) cmd=("$baseline" --ports 0,0,0 "$rom") ;;
        headless) cmd=("$veclan" --headless --listen 127.0.0.1 --ports 0,0,0 --once "$rom") ;;
        trace) cmd=("$veclan" --headless --listen 127.0.0.1 --ports 0,0,0 --once --trace "$out/wire.trace" "$rom") ;;
        window) ports="$(free_ports)"
                cmd=("$veclan" --listen 127.0.0.1 --ports "$ports" --once --no-notify "$rom") ;;
    esac
    rm -f "$work/fifo" && mkfifo "$work/fifo"
    QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/config" valgrind --tool=callgrind --separate-threads=yes \
        --compress-strings=no --compress-pos=no --callgrind-out-file="$out/callgrind.out" \
        "${cmd[@]}" >"$work/fifo" 2>"$out/stderr" </dev/null &
    local pid=$!
    exec 3<"$work/fifo"
    if [[ -z "$ports" ]]; then
        ports="$(ports_from_start_lines 3 60)" \
            || { echo "rounds.sh: $kind did not start" >&2; cat "$out/stderr" >&2; exit 1; }
    fi
    cat <&3 >/dev/null &
    # The probe tries again until the controller listens, and waits for it under valgrind.
    "$probe" --ports "$ports" --answer-limit 0 --timeout 120 >"$out/probe" 2>&1 \
        || { echo "rounds.sh: the probe failed against $kind" >&2; cat "$out/probe" >&2; exit 1; }
    wait "$pid" || true
    exec 3<&-
    # The answering thread is the one that ran the engine (or, in the baseline, its only one).
    local file
    file="$(grep -l -e 'veclan::Engine::' -e 'Responder::serve' "$out"/callgrind.out* | head -n 1)"
    awk '
        /^(summary|totals):/ { ir = $2 }
        /^cfn=/ { callee = substr($0, 5); sub(/^\([0-9]+\) */, "", callee) }
        /^calls=/ && callee ~ /^(malloc|calloc|realloc|aligned_alloc|posix_memalign|memalign)( |$|'"'"')/ {
            split(substr($0, 7), n, " "); allocs += n[1]
        }
        END { printf "%d %d\n", ir, allocs }' "$file"
}

declare -A ir allocs
for kind in baseline headless window trace; do
    echo "callgrind: $kind ..." >&2
    read -r big_ir big_alloc < <(count_load "$kind" "$work/large.rom")
    read -r small_ir small_alloc < <(count_load "$kind" "$work/small.rom")
    ir[$kind]=$(( (big_ir - small_ir) / rounds ))
    # A few allocations fewer in the larger load (a front end's timing) show as 0.00, not -0.00.
    allocs[$kind]="$(awk -v a="$big_alloc" -v b="$small_alloc" -v r="$rounds" 'BEGIN { x = (a - b) / r; if (x < 0.005) x = 0; printf "%.2f", x }')"
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v v="$1" -v g="$2" 'BEGIN { print (v <= g ? "met" : "MISSED") }'; }

echo "| controller | instructions per round | x baseline | heap allocations per round |"
echo "|---|---|---|---|"
for kind in baseline headless window trace; do
    name="$kind"
    [[ "$kind" == headless ]] && name="veclan --headless"
    [[ "$kind" == window ]] && name="veclan, window (offscreen)"
    [[ "$kind" == trace ]] && name="veclan --headless --trace FILE"
    echo "| $name | ${ir[$kind]} | $(ratio "${ir[$kind]}" "${ir[baseline]}")x | ${allocs[$kind]} |"
done
echo
h=$(ratio "${ir[headless]}" "${ir[baseline]}")
w=$(ratio "${ir[window]}" "${ir[headless]}")
t=$(ratio "${ir[trace]}" "${ir[headless]}")
echo "- rounds: headless within 2.0x the baseline's instructions: $h, $(verdict "$h" 2.0)"
echo "- rounds: no heap allocation per round: ${allocs[headless]}, $(verdict "${allocs[headless]}" 0.005)"
echo "- rounds: the window within 1.05x headless: $w, $(verdict "$w" 1.05)"
echo "- rounds: --trace within 1.5x untraced: $t, $(verdict "$t" 1.5)"

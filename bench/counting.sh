# Sourced, after `root` is set, by the benchmarks that count one steady round (rounds.sh,
# syscalls.sh) with their arguments: installs what they need, and sets the build they count
# (the first argument, BUILD_DIR or build-bench) with its programs.
source "$root/scripts/deps.sh"
veclan_ensure_packages "${VECLAN_BENCH_PACKAGES[@]}"
build="${1:-${BUILD_DIR:-$root/build-bench}}"
veclan="$build/src/app/veclan"
probe="$build/tools/probe/veclan-probe"
baseline="$build/bench/baseline/bench_baseline_responder"

# Reads a controller's start lines from a descriptor until the three ports are told, as veclan
# ("Server5 start Ok: 30360", one line a port) and the baseline responder ("listening
# 30360,30361,30362") tell them.
#
# Usage: ports="$(ports_from_start_lines FD SECONDS)"   prints "P5,P6,P7"; fails when the lines
#        end, or a line takes longer than SECONDS, before all three are told.
ports_from_start_lines() {
    local fd="$1" seconds="$2" found=() line
    while ((${#found[@]} < 3)) && IFS= read -r -t "$seconds" line <&"$fd"; do
        [[ "$line" =~ start\ Ok:\ ([0-9]+) ]] && found+=("${BASH_REMATCH[1]}")
        [[ "$line" =~ ^listening\ ([0-9]+),([0-9]+),([0-9]+) ]] \
            && found=("${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" "${BASH_REMATCH[3]}")
    done
    ((${#found[@]} == 3)) || return 1
    echo "${found[0]},${found[1]},${found[2]}"
}

# Sourced by the benchmarks that start a controller on ports the system chooses: reads its start
# lines from a descriptor until the three ports are told, as veclan ("Server5 start Ok: 30360",
# one line a port) and the baseline responder ("listening 30360,30361,30362") tell them.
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

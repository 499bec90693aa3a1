#!/usr/bin/env bash
# Keeps the code in its layers, from its own includes:
#  - each folder of src/ includes only from itself and the folders below it, so no include runs
#    from a lower folder to a higher one (the two front ends, side by side, not from each other);
#  - inside a folder no file includes one that builds on it: no unit (a .h with its .cpp)
#    includes a unit that includes it back, directly or through others (the file operations
#    including the factory that builds the system's operations on top of them, say);
#  - the engine and the trace (its decoder, its tap and its writer) include nothing of Qt, and
#    the program itself links no widget or GUI library
#    (the window is a module it loads only for a window).
# Usage: layering_check.sh SOURCE_DIR VECLAN_BINARY
set -euo pipefail
src="$1/src"
program="$2"
fail() { echo "FAIL: $*" >&2; exit 1; }
# Every fault of the includes is told, then the check fails.
faults=0
fault() { echo "FAIL: $*" >&2; faults=$((faults + 1)); }

# folder: the folders whose headers it may include, itself among them. The sockets know nothing
# of the controller; the front ends reach the controller's room, never the sockets.
declare -A may=(
    [engine]="engine"
    [trace]="engine trace"
    [rom]="engine rom"
    [net]="engine trace net"
    [core]="engine trace rom net core"
    [frontend]="engine trace rom core frontend"
    [headless]="engine trace rom core frontend headless"
    [window]="engine trace rom core frontend window"
    [app]="engine trace rom core frontend headless app"
)
[ "$(find "$src" -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort)" = "$(printf '%s\n' "${!may[@]}" | sort)" ] \
    || fail "the folders of src/ are not those this check knows: $(ls "$src")"

# Every include of the program's own headers names the folder of the header.
while IFS= read -r line; do
    fault "an include without its folder, or written otherwise than #include \"folder/name.h\": $line"
done < <(grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$src"/*/*.h "$src"/*/*.cpp \
         | grep -Ev ':#include "[a-z]+/[a-z0-9_]+\.h"([[:space:]]*//.*)?$' || true)

for folder in "${!may[@]}"; do
    while IFS= read -r line; do
        used="${line#*#include \"}"
        used="${used%%/*}"
        case " ${may[$folder]} " in
            *" $used "*) ;;
            *) fault "src/$folder may not include from src/$used: ${line}" ;;
        esac
    done < <(grep -H '^#include "[a-z]*/' "$src/$folder"/*.h "$src/$folder"/*.cpp || true)
done

# The units of its own folder that each unit includes directly, then all that it builds on,
# directly or through others (each between blanks).
declare -A uses reaches
for header in "$src"/*/*.h; do
    key="${header#"$src"/}"
    uses[${key%.h}]=""
done
while read -r key used; do
    [ "$used" = "${key#*/}" ] || uses[$key]+="$used "
done < <(awk 'match($0, /^#include "[a-z]+\/[a-z0-9_]+\.h"/) {
                  n = split(FILENAME, path, "/"); folder = path[n - 1]; unit = path[n]; sub(/\.[a-z]+$/, "", unit)
                  split(substr($0, 11, RLENGTH - 10), inc, "/")
                  if (inc[1] == folder) { sub(/\.h"$/, "", inc[2]); print folder "/" unit, inc[2] }
              }' "$src"/*/*.h "$src"/*/*.cpp | sort -u)
for key in "${!uses[@]}"; do
    folder="${key%%/*}"
    seen=" "
    read -ra todo <<<"${uses[$key]}"
    while [ "${#todo[@]}" -gt 0 ]; do
        next="${todo[0]}"
        todo=("${todo[@]:1}")
        case "$seen" in *" $next "*) continue ;; esac
        seen="$seen$next "
        read -ra more <<<"${uses[$folder/$next]:-}"
        todo+=("${more[@]}")
    done
    reaches[$key]="$seen"
done
for key in "${!uses[@]}"; do
    folder="${key%%/*}"
    unit="${key#*/}"
    for used in ${uses[$key]}; do
        case "${reaches[$folder/$used]:-}" in
            *" $unit "*) fault "src/$key includes $folder/$used.h, which builds on $unit" ;;
        esac
    done
done

while IFS= read -r file; do
    fault "the engine includes Qt: $file"
done < <(grep -l '^#include <Q' "$src"/engine/*.h "$src"/engine/*.cpp || true)
while IFS= read -r file; do
    fault "the trace includes Qt: $file"
done < <(grep -l '^#include <Q' "$src"/trace/*.h "$src"/trace/*.cpp || true)
[ "$faults" -eq 0 ] || fail "$faults includes out of their layers"

needed="$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')"
[ -n "$needed" ] || fail "no libraries found in $program"
if grep -E 'libQt6(Widgets|Gui)' <<<"$needed"; then
    fail "veclan links a widget or GUI library"
fi
echo "layering check passed"

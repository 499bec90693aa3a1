#!/usr/bin/env bash
# Keeps the folders in their layers: each folder of src/ includes only from the folders it may
# use, the engine includes nothing of Qt, and the program itself links no widget or GUI library
# (the window is a module it loads only for a window).
# Usage: layering_check.sh SOURCE_DIR VECLAN_BINARY
set -euo pipefail
src="$1/src"
program="$2"
fail() { echo "FAIL: $*" >&2; exit 1; }

# folder: the folders whose headers it may include, itself among them
declare -A may=(
    [engine]="engine"
    [rom]="engine rom"
    [net]="engine rom net"
    [frontend]="engine rom net frontend"
    [headless]="engine rom net frontend headless"
    [window]="engine rom net frontend window"
    [app]="engine rom net frontend headless app"
)
for folder in "${!may[@]}"; do
    while IFS= read -r line; do
        used="${line#*#include \"}"
        used="${used%%/*}"
        case " ${may[$folder]} " in
            *" $used "*) ;;
            *) fail "src/$folder may not include from src/$used: ${line}" ;;
        esac
    done < <(grep -H '^#include "[a-z]*/' "$src/$folder"/*.h "$src/$folder"/*.cpp || true)
done

if grep -l '^#include <Q' "$src"/engine/*.h "$src"/engine/*.cpp; then
    fail "the engine includes Qt"
fi

needed="$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')"
[ -n "$needed" ] || fail "no libraries found in $program"
if grep -E 'libQt6(Widgets|Gui)' <<<"$needed"; then
    fail "veclan links a widget or GUI library"
fi
echo "layering check passed"

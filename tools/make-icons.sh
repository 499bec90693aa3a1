#!/usr/bin/env bash
# Renders the PNG icons of the hicolor theme from the scalable icon, data/icons/veclan.svg, as
# data/icons/veclan-SIZE.png. Run it after every change of the SVG and commit the pictures.
#   bash tools/make-icons.sh            write the PNGs
#   bash tools/make-icons.sh --check    fail when a committed PNG differs from a fresh rendering
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/deps.sh"
veclan_ensure_packages "${VECLAN_ICON_PACKAGES[@]}"

# Also the list that data/CMakeLists.txt installs.
sizes=(16 24 32 48 64 128 256)
icons="$root/data/icons"

if [ "${1:-}" = "--check" ]; then
    scratch="$(mktemp -d)"
    trap 'rm -rf "$scratch"' EXIT
    stale=0
    for size in "${sizes[@]}"; do
        rsvg-convert --width "$size" --height "$size" "$icons/veclan.svg" -o "$scratch/veclan-$size.png"
        if ! cmp -s "$scratch/veclan-$size.png" "$icons/veclan-$size.png"; then
            echo "data/icons/veclan-$size.png is not the rendering of veclan.svg: run bash tools/make-icons.sh" >&2
            stale=1
        fi
    done
    exit "$stale"
fi

for size in "${sizes[@]}"; do
    rsvg-convert --width "$size" --height "$size" "$icons/veclan.svg" -o "$icons/veclan-$size.png"
done

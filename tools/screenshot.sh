#!/usr/bin/env bash
# Renders the window at start and after a finished load into docs/screenshots/ (start.png,
# after-load.png), without a display: the offscreen platform, three local clients as the
# emulator, a generated 300-byte image.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/deps.sh"
veclan_ensure_packages "${VECLAN_BUILD_PACKAGES[@]}"

build="${VECLAN_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target veclan-screenshot
# A configuration and runtime folder of its own and no session bus: the window it renders touches
# neither the user's settings nor the desktop (no task-bar progress, no notification).
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -m 0700 "$scratch/runtime"
env -u DBUS_SESSION_BUS_ADDRESS XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache" \
    XDG_RUNTIME_DIR="$scratch/runtime" QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 \
    "$build/tools/screenshot/veclan-screenshot" "$root/docs/screenshots"

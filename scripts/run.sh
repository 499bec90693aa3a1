#!/usr/bin/env bash
# Builds veclan in release and starts it; arguments go to the program (try --help).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/deps.sh"
veclan_ensure_packages "${VECLAN_BUILD_PACKAGES[@]}"

build="$root/build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target veclan
exec "$build/src/app/veclan" "$@"

#!/usr/bin/env bash
# Builds veclan and veclan-probe in release (no tests: see scripts/test.sh) in build/ and
# starts veclan; arguments go to the program (try --help). The programs stay in
# build/src/app/veclan and build/tools/probe/veclan-probe; `cmake --install build` installs them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/deps.sh"
veclan_ensure_packages "${VECLAN_BUILD_PACKAGES[@]}"

build="$root/build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build"
exec "$build/src/app/veclan" "$@"

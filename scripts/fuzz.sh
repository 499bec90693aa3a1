#!/usr/bin/env bash
# Builds the engine's fuzz target with clang and runs it for a while (default 60 s) on the
# corpus in tests/fuzz/corpus. New inputs go to a scratch folder, not into the repository.
# Usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/deps.sh"
veclan_ensure_packages "${VECLAN_BUILD_PACKAGES[@]}" clang libclang-rt-14-dev

seconds="${1:-60}"
build="$root/build-fuzz"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_COMPILER=clang++ -DVECLAN_FUZZ=ON >/dev/null
cmake --build "$build" --target fuzz_engine
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
"$build/tests/fuzz/fuzz_engine" -max_total_time="$seconds" -print_final_stats=1 \
    "$scratch" "$root/tests/fuzz/corpus"

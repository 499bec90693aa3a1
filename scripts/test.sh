#!/usr/bin/env bash
# Builds everything and runs every test through CTest, warnings as errors:
#   1. the whole program and its tests under AddressSanitizer and UndefinedBehaviorSanitizer,
#   2. a short run of the engine's fuzz target (VECLAN_FUZZ_SECONDS, default 30),
#   3. the Debian package from a release build, checked by lintian and installed and removed
#      in a scratch root (scripts/package.sh),
#   4. the normal build, whose CTest summary comes last.
# --quick runs only step 4.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/deps.sh"
veclan_ensure_packages "${VECLAN_BUILD_PACKAGES[@]}" "${VECLAN_TEST_PACKAGES[@]}" clang libclang-rt-14-dev

quick=0
[ "${1:-}" = "--quick" ] && quick=1

run_ctest() {
    (cd "$1" && ctest --output-on-failure --timeout 300 -j2)
}

if [ "$quick" -eq 0 ]; then
    echo "== sanitizer build" >&2
    cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -g1" \
          -DVECLAN_WERROR=ON -DVECLAN_SANITIZE=ON >/dev/null
    cmake --build "$root/build-asan"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_ctest "$root/build-asan"

    echo "== fuzzing the engine" >&2
    bash "$root/scripts/fuzz.sh" "${VECLAN_FUZZ_SECONDS:-30}" 2>&1 | tail -n 8

    echo "== Debian package" >&2
    bash "$root/scripts/package.sh"
fi

echo "== build" >&2
# -O1 without debug information: the tests check behaviour, and this halves the build time.
cmake -S "$root" -B "$root/build-test" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1" \
      -DVECLAN_WERROR=ON >/dev/null
cmake --build "$root/build-test"
run_ctest "$root/build-test"

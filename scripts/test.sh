#!/usr/bin/env bash
# Builds everything with the tests and runs every test through CTest; see usage below.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

usage() {
    cat <<'TEXT'
Usage: bash scripts/test.sh [--quick]

Installs the Debian packages that are missing (as root; otherwise prints the apt-get line),
builds veclan, veclan-probe, the tests and the benchmarks with warnings as errors, and runs
every test through CTest:
  1. under AddressSanitizer and UndefinedBehaviorSanitizer, in build-asan/,
  2. under ThreadSanitizer, the tests that drive the controller's thread (the window, the
     headless program, the automation, the port layer, whole loads), in build-tsan/,
  3. a short run of the engine's fuzz target (VECLAN_FUZZ_SECONDS, default 30), in build-fuzz/,
  4. the Debian package from a release build, checked by lintian and installed and removed in
     a scratch root (scripts/package.sh), in build-deb/,
  5. the normal build, in build-test/, whose CTest summary comes last.

  --quick   run step 5 only
  --help    show this text and do nothing else

Exit status: 0 when every test passed, non-zero otherwise.
TEXT
}

quick=0
case "${1:-}" in
    "") ;;
    --quick) quick=1 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "test.sh: unknown option '$1'" >&2; echo "Try 'bash scripts/test.sh --help'." >&2; exit 2 ;;
esac

source "$root/scripts/deps.sh"
veclan_ensure_packages "${VECLAN_BUILD_PACKAGES[@]}" "${VECLAN_TEST_PACKAGES[@]}" clang libclang-rt-14-dev
veclan_ensure_locales

run_ctest() {
    (cd "$1" && ctest --output-on-failure --timeout 300 -j2)
}

if [ "$quick" -eq 0 ]; then
    echo "== sanitizer build" >&2
    cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -g1" \
          -DVECLAN_WERROR=ON -DVECLAN_SANITIZE=ON -DBUILD_TESTING=ON >/dev/null
    cmake --build "$root/build-asan"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_ctest "$root/build-asan"

    echo "== thread sanitizer" >&2
    tsan_tests=(tst_controller tst_sendfailures tst_portserver tst_automation tst_headless tst_lvsmain
                tst_windowoptions tst_e2e tst_controllerthread tst_progressline tst_trace tst_epolldispatcher
                tst_eventqueue tst_tracewriter)
    cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -g1" \
          -DVECLAN_WERROR=ON -DVECLAN_TSAN=ON -DBUILD_TESTING=ON >/dev/null
    cmake --build "$root/build-tsan" --target veclan veclan-window veclan-probe "${tsan_tests[@]}"
    # A report ends the process with status 66, in the tests and in the programs they run.
    TSAN_OPTIONS="halt_on_error=1 exitcode=66 die_after_fork=0 suppressions=$root/tests/tsan.supp" \
        bash -c "cd '$root/build-tsan' && ctest --output-on-failure --timeout 300 -j2 -R '^($(IFS='|'; echo "${tsan_tests[*]}"))\$'"

    echo "== fuzzing the engine" >&2
    bash "$root/scripts/fuzz.sh" "${VECLAN_FUZZ_SECONDS:-30}" 2>&1 | tail -n 8

    echo "== Debian package" >&2
    bash "$root/scripts/package.sh"
fi

echo "== build" >&2
# -O1 without debug information: the tests check behaviour, and this halves the build time.
cmake -S "$root" -B "$root/build-test" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1" \
      -DVECLAN_WERROR=ON -DBUILD_TESTING=ON >/dev/null
cmake --build "$root/build-test"
run_ctest "$root/build-test"

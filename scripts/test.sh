#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then runs every test
# again under AddressSanitizer + UndefinedBehaviorSanitizer, the concurrent
# ones under ThreadSanitizer, and each libFuzzer target for a short while
# (RAVU_FUZZ_SECONDS, default 20). RAVU_SANITIZERS=0 skips the three extra
# passes (a quick local run). RAVU_JOBS=N limits every build and test run to
# N parallel jobs (default: ninja's choice for builds, the number of
# processors for test runs).
#
# Compiling is nearly all of the time: objects come from ccache when a clone
# anywhere on the machine built them before (see CMakeLists.txt), so every
# pass uses the same default configuration a developer builds; debug
# information is line tables only, and each pass builds only what it runs.
set -euo pipefail
cd "$(dirname "$0")/.."
START=$SECONDS
stamp() { echo "== $1 ($((SECONDS - START)) s)"; }

stamp "setup and plain build"
bash scripts/setup.sh
JOBS="${RAVU_JOBS:-$(nproc)}"  # setup.sh has refused a RAVU_JOBS that is not a count
BUILD_JOBS=()
if [ -n "${RAVU_JOBS:-}" ]; then BUILD_JOBS=(-j "$RAVU_JOBS"); fi
stamp "plain tests"
ctest --test-dir build --output-on-failure -j "$JOBS"

if [ "${RAVU_SANITIZERS:-1}" = "0" ]; then
  exit 0
fi

# Address and undefined-behaviour pass over every test.
stamp "address sanitizer build"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRAVU_SANITIZE=address >/dev/null
cmake --build build-asan "${BUILD_JOBS[@]}"
stamp "address sanitizer tests"
ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
  ctest --test-dir build-asan --output-on-failure -j "$JOBS"

# Thread-sanitizer pass over the tests marked CONCURRENT.
stamp "thread sanitizer build"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRAVU_SANITIZE=thread >/dev/null
cmake --build build-tsan "${BUILD_JOBS[@]}" --target concurrent_tests
stamp "thread sanitizer tests"
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/testing/tsan.supp" ctest --test-dir build-tsan --output-on-failure -j "$JOBS" -L concurrent

# Each fuzz target over its seed corpus for a fixed time; a crash, a
# sanitizer report, a leak or an input slower than a second fails the run.
stamp "fuzz build"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRAVU_BUILD_FUZZ=ON \
  -DRAVU_BUILD_TESTS=OFF -DRAVU_FUZZ_SECONDS="${RAVU_FUZZ_SECONDS:-20}" >/dev/null
cmake --build build-fuzz "${BUILD_JOBS[@]}" --target fuzz_targets
stamp "fuzz runs"
ctest --test-dir build-fuzz --output-on-failure -j "$JOBS" -L fuzz
stamp "done"

#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then runs every test
# again under AddressSanitizer + UndefinedBehaviorSanitizer, and the
# concurrent ones under ThreadSanitizer. RAVU_SANITIZERS=0 skips both passes
# (a quick local run).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
JOBS="$(nproc)"
ctest --test-dir build --output-on-failure -j "$JOBS"

if [ "${RAVU_SANITIZERS:-1}" = "0" ]; then
  exit 0
fi

# Address and undefined-behaviour pass over every test.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRAVU_SANITIZE=address >/dev/null
cmake --build build-asan
ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
  ctest --test-dir build-asan --output-on-failure -j "$JOBS"

# Thread-sanitizer pass over the tests marked CONCURRENT.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRAVU_SANITIZE=thread >/dev/null
cmake --build build-tsan --target concurrent_tests
TSAN_OPTIONS="halt_on_error=1" ctest --test-dir build-tsan --output-on-failure -j "$JOBS" -L concurrent

#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing), then
# configures and builds the tree into build/. RAVU_JOBS=N limits the build to N
# parallel jobs (default: ninja's own choice).
set -euo pipefail
cd "$(dirname "$0")/.."

# lld links the many test programs several times faster than the default
# linker; libclang-rt-14-dev holds the libFuzzer runtime of the fuzz pass;
# libcjson-dev is the host-side JSON reader the output benchmark compares with;
# libfmt-dev gives the JSON writer the shortest digits of a double.
PKGS=(g++ cmake ninja-build pkg-config ccache lld libclang-rt-14-dev
      libgtest-dev libgmock-dev libbenchmark-dev libcjson-dev
      libfast-float-dev libfmt-dev libcpp-httplib-dev
      libssl-dev libzstd-dev libsqlite3-dev libcurl4-openssl-dev libexpat1-dev
      python3)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" </dev/null
fi

if [ -n "${RAVU_JOBS:-}" ] && ! [[ "$RAVU_JOBS" =~ ^[1-9][0-9]*$ ]]; then
  echo "setup.sh: RAVU_JOBS must be a positive whole number, got \"$RAVU_JOBS\"" >&2
  exit 2
fi
JOBS_FLAG=()
if [ -n "${RAVU_JOBS:-}" ]; then JOBS_FLAG=(-j "$RAVU_JOBS"); fi

BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" ${CMAKE_EXTRA:-}
cmake --build "$BUILD_DIR" "${JOBS_FLAG[@]}"

#!/usr/bin/env bash
# Sets up and builds, then runs the main job on the bundled sample data.
# The market data command line reports its version (it needs the network
# for anything else), then the formula command line evaluates the bundled
# MACD formula over the bundled bars.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
"${BUILD_DIR:-build}/market-sdk-cmd/ravu-datafeed/ravu-datafeed" version
"${BUILD_DIR:-build}/revudir-sdk/cmd/ravu-revudir/ravu-revudir" eval -data samples/bars.json samples/macd.tdx

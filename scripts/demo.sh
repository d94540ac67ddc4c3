#!/usr/bin/env bash
# Sets up and builds, then runs the main job on the bundled sample data.
# Until the sample data is bundled, it runs the one step that needs no
# network: the market data command line reports its version.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
"${BUILD_DIR:-build}/market-sdk-cmd/ravu-datafeed/ravu-datafeed" version

#!/usr/bin/env bash
# Sets up and builds, then runs the main job on the bundled sample data.
# Until the programs exist, it prints the version every built program reports.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
echo "ravu $(build/tools/version/ravu-version)"

#!/usr/bin/env bash
# Builds and runs the main job on its embedded default.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh default >/dev/null
exec ./build/bin/vorpel --help

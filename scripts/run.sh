#!/usr/bin/env bash
# Builds and runs the main job on its embedded default: `vorpel run` boots the built-in package offline,
# hands over to the sample game and lets it play one round. Arguments are passed on to `vorpel run`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh default >/dev/null
exec ./build/bin/vorpel run "$@"

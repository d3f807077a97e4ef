#!/usr/bin/env bash
# Builds and runs the main job on its embedded default. Until the boot lands this is the save
# round trip: a new PlayerData encoded with `vorpel save encode`, decoded back with `vorpel save decode`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh default >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
echo '{}' | ./build/bin/vorpel save encode -o "$work/PlayerData.bin"
echo "A new PlayerData is $(wc -c <"$work/PlayerData.bin") bytes; decoded back:"
./build/bin/vorpel save decode "$work/PlayerData.bin"

#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test. CI runs this with warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="default"
[ "${CI:-}" = "true" ] && preset="ci"
bash scripts/build.sh "$preset"
ctest --preset "$preset"
for extra in scripts/test.d/*.sh; do
  [ -e "$extra" ] || continue
  echo "== $extra"
  bash "$extra"
done

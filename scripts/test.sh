#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test. CI runs this with warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="default"
[ "${CI:-}" = "true" ] && preset="ci"
SECONDS=0
bash scripts/build.sh "$preset"
ctest --preset "$preset"
echo "== build and suite: ${SECONDS} s"
for extra in scripts/test.d/*.sh; do
  [ -e "$extra" ] || continue
  echo "== $extra"
  SECONDS=0
  bash "$extra"
  echo "== $extra: ${SECONDS} s"
done

#!/usr/bin/env bash
# Runs every libFuzzer target side by side for about 45 seconds (FUZZ_SECONDS to change it): the
# PlayerData read, the signed manifest, the version file and cache record, the metadata image check, the patch and decompression decoders.
# Any crash, leak, sanitizer report or oversized allocation fails the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."
mkdir -p build
log=build/fuzz-run.log
if bash fuzz/build-and-run.sh "${FUZZ_SECONDS:-45}" >"$log" 2>&1; then
  grep -E '^fuzz: ' "$log"
else
  tail -n 80 "$log"
  echo "fuzz: FAILED (inputs saved under build/fuzz/found/)"
  exit 1
fi

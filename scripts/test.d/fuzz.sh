#!/usr/bin/env bash
# Fuzzes the root read of PlayerData for about a minute (FUZZ_SECONDS to change it); any crash,
# sanitizer report or oversized allocation fails the test run.
set -euo pipefail
cd "$(dirname "$0")/../.."
mkdir -p build
log=build/fuzz-run.log
if bash fuzz/build-and-run.sh "${FUZZ_SECONDS:-60}" >"$log" 2>&1; then
  echo "fuzz: PlayerData read clean: $(grep -E '^Done [0-9]+ runs' "$log" || echo 'no summary')"
else
  tail -n 60 "$log"
  echo "fuzz: PlayerData read FAILED (input saved under build/fuzz/found/)"
  exit 1
fi

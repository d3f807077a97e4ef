#!/usr/bin/env bash
# Runs the whole suite once more under the address and undefined-behaviour sanitizers (scripts/sanitize.sh).
# From an empty build-asan/ it took about 6.5 minutes with 4 jobs on a shared 15-core machine; later runs
# rebuild only what changed.
set -euo pipefail
cd "$(dirname "$0")/../.."
mkdir -p build-asan
log=build-asan/sanitize-run.log
jobs=4
[ "${CI:-}" = "true" ] && jobs="$(nproc)"
if VORPEL_JOBS="${VORPEL_JOBS:-$jobs}" bash scripts/sanitize.sh >"$log" 2>&1; then
  echo "sanitizers: $(grep -E 'tests passed' "$log" | tail -n 1)"
else
  grep -E -B2 -A30 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$log" | head -n 80 || true
  tail -n 30 "$log"
  echo "sanitizers: FAILED (full log in $log)"
  exit 1
fi

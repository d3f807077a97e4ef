#!/usr/bin/env bash
# Builds the whole tree once more with char unsigned, as it is on arm64 (preset unsigned-char, into
# build-unsigned-char/), and runs the suite there natively, where the JVM runs: the Java bridge's text
# and every other byte handled as char meet the other signedness.
set -euo pipefail
cd "$(dirname "$0")/../.."
mkdir -p build-unsigned-char
log=build-unsigned-char/unsigned-char-run.log
jobs="${VORPEL_JOBS:-$(nproc)}"
status=0
{ cmake --preset unsigned-char && cmake --build --preset unsigned-char -j "$jobs" && ctest --preset unsigned-char; } >"$log" 2>&1 || status=$?
if [ "$status" -eq 0 ]; then
  echo "unsigned char: $(grep -E 'tests passed' "$log" | tail -n 1) (the JVM's among them: $(ctest --test-dir build-unsigned-char -N -L jvm | sed -n 's/^Total Tests: //p'))"
else
  grep -E -A30 'FAILED:|\*\*\*Failed|\*\*\*Timeout|\*\*\*Exception' "$log" | head -n 80 || true
  tail -n 30 "$log"
  echo "unsigned char: FAILED (full log in $log)"
  exit 1
fi

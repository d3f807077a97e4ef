#!/usr/bin/env bash
# Cross-builds the whole tree for arm64 (preset arm64, into build-arm64/) and runs its tests under
# qemu-user; the servers they start run natively on loopback. The tests that start the desktop JVM
# (label jvm) run natively only. Packing and the pictures at build time use the tools in build/bin/,
# which the test command has just built.
set -euo pipefail
cd "$(dirname "$0")/../.."
mkdir -p build-arm64
log=build-arm64/arm64-run.log
jobs="${VORPEL_JOBS:-$(nproc)}"
status=0
{
  cmake --preset arm64 && cmake --build --preset arm64 -j "$jobs" && ctest --preset arm64 -j "$jobs" &&
    # The libFuzzer targets are built for arm64 with clang, not run: they are fuzzed natively.
    FUZZ_CXX="clang++ --target=aarch64-linux-gnu" FUZZ_OUT=build-arm64/fuzz FUZZ_BUILD_ONLY=1 bash fuzz/build-and-run.sh
} >"$log" 2>&1 || status=$?
if [ "$status" -eq 0 ]; then
  echo "arm64 under qemu-user: $(grep -E 'tests passed' "$log" | tail -n 1)"
  echo "arm64: $(ctest --test-dir build-arm64 -N -L jvm | sed -n 's/^Total Tests: //p') tests that start the JVM were built and run natively only"
  grep -E '^fuzz: built' "$log"
else
  grep -E -A30 'FAILED:|\*\*\*Failed|\*\*\*Timeout|\*\*\*Exception' "$log" | head -n 80 || true
  tail -n 30 "$log"
  echo "arm64: FAILED (full log in $log)"
  exit 1
fi

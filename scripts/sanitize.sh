#!/usr/bin/env bash
# Builds the tree with the address and undefined-behaviour sanitizers (preset asan, into build-asan/)
# and runs the whole test suite there. Any sanitizer report fails the run, also one from a process that a
# test starts (a `vorpel` command, a death test's child) whose exit status the test does not look at.
# Extra arguments go to ctest (e.g. -R Boot).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# The embedded JVM takes SIGSEGV on purpose (implicit null checks, safepoint polls) and handles it
# itself: ASan must leave that signal alone, or such a fault is reported as a crash. Leaks are still
# checked, less those of the JVM itself, which keeps its class data and jar readers until exit
# (sanitize-leaks.supp).
# The same options hold while building, since test discovery runs each test binary.
export ASAN_OPTIONS="handle_segv=0:allow_user_segv_handler=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitize-leaks.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

cmake --preset asan >/dev/null
cmake --build --preset asan -j "${VORPEL_JOBS:-4}"

# Address and leak reports go to files, one a process, so that none is lost with a child's output.
reports="$PWD/build-asan/sanitizer-reports"
rm -rf "$reports" && mkdir -p "$reports"
status=0
ASAN_OPTIONS="$ASAN_OPTIONS:log_path=$reports/asan" \
  ctest --test-dir build-asan -j "${VORPEL_JOBS:-4}" --output-on-failure --timeout 600 "$@" || status=$?
if compgen -G "$reports/asan.*" >/dev/null; then
  for report in "$reports"/asan.*; do
    echo "== $report"
    head -n 60 "$report"
  done
  echo "sanitizers: $(ls "$reports" | wc -l) process(es) reported a fault (reports in $reports)"
  status=1
fi
exit "$status"

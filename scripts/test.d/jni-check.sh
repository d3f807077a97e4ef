#!/usr/bin/env bash
# Runs the Java bridge's tests once more with the JVM's JNI checking on: a missed exception check or a
# bad reference is a warning there, and any warning fails this step.
set -euo pipefail
cd "$(dirname "$0")/../.."
status=0
for name in test_engine_jni test_host_bridge_native; do
  bin="build/bin/$name"
  [ -x "$bin" ] || { echo "jni check: $bin missing"; status=1; continue; }
  log="$(mktemp)"
  if ! VORPEL_JVM_OPTIONS="-Xcheck:jni" "$bin" --gtest_brief=1 >"$log" 2>&1; then
    echo "jni check: $name failed under -Xcheck:jni"; tail -n 40 "$log"; status=1
  elif grep -qE "^WARNING in native method|FATAL ERROR" "$log"; then
    echo "jni check: $name misuses JNI:"; grep -E -A4 "^WARNING in native method|FATAL ERROR" "$log" | head -n 40; status=1
  else
    echo "jni check: $name clean under -Xcheck:jni"
  fi
  rm -f "$log"
done
exit "$status"

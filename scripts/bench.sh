#!/usr/bin/env bash
# Builds and runs benchmarks and prints their tables. With no argument runs every section; otherwise
# the named ones (records, assets, engine, boot, bridge). Extra arguments after `--` go to each benchmark program.
# Not part of the tests or CI: timings on a shared machine are only meaningful as ratios within a run.
set -euo pipefail
cd "$(dirname "$0")/.."

sections=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do sections+=("$1"); shift; done
[ "${1:-}" = "--" ] && shift
[ ${#sections[@]} -eq 0 ] && sections=(records assets engine boot bridge)

bash scripts/setup.sh
cmake --preset default -DVORPEL_BENCH=ON >/dev/null

for section in "${sections[@]}"; do
  case "$section" in
    records)
      cmake --build --preset default -j "${VORPEL_JOBS:-4}" --target vorpel_bench_records
      echo "== records: write and read of the player-data records"
      build/bin/vorpel_bench_records "$@"
      ;;
    assets)
      cmake --build --preset default -j "${VORPEL_JOBS:-4}" --target vorpel_bench_assets
      echo "== assets: downloads against curl, the launch check against stat, memory of a 1 GB download"
      build/bin/vorpel_bench_assets "$@"
      ;;
    engine)
      cmake --build --preset default -j "${VORPEL_JOBS:-4}" --target vorpel_bench_engine
      echo "== engine: routine resumption and the preferences store against their baselines"
      build/bin/vorpel_bench_engine "$@"
      ;;
    boot)
      cmake --build --preset default -j "${VORPEL_JOBS:-4}" --target vorpel_bench_boot
      echo "== boot: the host's boot to the GameEntry copy against reading the package and opening the module"
      build/bin/vorpel_bench_boot "$@"
      ;;
    bridge)
      cmake --build --preset default -j "${VORPEL_JOBS:-4}" --target bench_bridge
      echo "== bridge: a native call through AotNativePluginManager against the same JNI steps by hand"
      build/bin/bench_bridge "$@"
      ;;
    *)
      echo "unknown benchmark section: $section (known: records, assets, engine, boot, bridge)" >&2
      exit 2
      ;;
  esac
done

#!/usr/bin/env bash
# Builds and runs benchmarks and prints their tables. With no argument runs every section; otherwise
# the named ones (records, assets, engine, boot, bridge, window, patch, savejson). Extra arguments after `--` go to each benchmark program.
# Not part of the tests or CI: timings on a shared machine are only meaningful as ratios within a run.
set -euo pipefail
cd "$(dirname "$0")/.."

sections=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do sections+=("$1"); shift; done
[ "${1:-}" = "--" ] && shift
[ ${#sections[@]} -eq 0 ] && sections=(records assets engine boot bridge window patch savejson)

bash scripts/setup.sh
cmake --preset default -DVORPEL_BENCH=ON >/dev/null

# Builds one benchmark program and runs it under a heading.
run() {
  local target="$1" heading="$2"
  shift 2
  cmake --build --preset default -j "${VORPEL_JOBS:-4}" --target "$target"
  echo "== $heading"
  "build/bin/$target" "$@"
}

for section in "${sections[@]}"; do
  case "$section" in
    records) run vorpel_bench_records "records: write and read of the player-data records" "$@" ;;
    assets) run vorpel_bench_assets "assets: downloads from nginx against curl (in the player and as whole processes), main-thread time per frame, memory of a 1 GB download, the launch check against stat" "$@" ;;
    engine) run vorpel_bench_engine "engine: routine resumption and the preferences store against their baselines" "$@" ;;
    boot) run vorpel_bench_boot "boot: the host's boot to the GameEntry copy against reading the package and opening the module" "$@" ;;
    bridge)
      run bench_bridge "bridge: a native call through AotNativePluginManager against the same JNI steps by hand" "$@"
      run bench_serialization "bridge: the dictionary wrapper's rebuild from JSON at 10,000 to 80,000 entries, against the parse alone" "$@"
      ;;
    window) run vorpel_bench_window "window: a drawn loading-screen frame against a headless one, frame intervals at 60 fps during a download, memory with and without the window" "$@" ;;
    patch)
      # The library pairs come from Debian's packages: the two newest versions the package lists offer.
      bash bench/patch/corpus.sh build/bench-patch
      cmake --build --preset default -j "${VORPEL_JOBS:-4}" --target vorpel
      run vorpel_bench_patch "patch: patch bytes against bsdiff, xdelta3 and zstd; rebuilds against bspatch; one update on the wire; decompression against zstd -d" \
        build/bench-patch/pairs.txt build/game/content build/bench/patch/game-next build/bin/vorpel build/bench-patch/work
      ;;
    savejson) run vorpel_bench_save_json "save JSON: the read of a save's JSON form against the parser alone, as the list grows" "$@" ;;
    *)
      echo "unknown benchmark section: $section (known: records, assets, engine, boot, bridge, window, patch, savejson)" >&2
      exit 2
      ;;
  esac
done

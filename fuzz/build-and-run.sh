#!/usr/bin/env bash
# Builds the libFuzzer target for the root read of PlayerData (clang, AddressSanitizer, UBSan) apart
# from the main CMake build, writes its seed corpus of valid saves, and runs it.
# Usage: fuzz/build-and-run.sh [SECONDS]   (default 60). Fails on any crash, leak or sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
out="build/fuzz"
cxx="${FUZZ_CXX:-clang++}"
mkdir -p "$out/obj-fuzz" "$out/obj-plain" "$out/found"

sanitize=(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
common=(-std=c++20 -O1 -g -I. -Wall -Wextra)
sources=(host/records/*.cpp)


# One object per source, four at a time: instrumented for the fuzzer, plain for the seed writer.
printf '%s\n' "${sources[@]}" fuzz/PlayerDataFuzz.cpp | sed 's/^/fuzz /' >"$out/jobs"
printf '%s\n' "${sources[@]}" fuzz/PlayerDataSeeds.cpp | sed 's/^/plain /' >>"$out/jobs"
while read -r flavour src; do
  obj="$out/obj-$flavour/$(basename "${src%.cpp}").o"
  if [ "$flavour" = fuzz ]; then
    echo "$cxx ${common[*]} ${sanitize[*]} -c $src -o $obj"
  else
    echo "$cxx ${common[*]} -c $src -o $obj"
  fi
done <"$out/jobs" | xargs -P 4 -I{} sh -c '{}'

$cxx "${sanitize[@]/fuzzer-no-link/fuzzer}" "$out"/obj-fuzz/*.o -o "$out/player_data_fuzz"
$cxx "$out"/obj-plain/*.o -o "$out/player_data_seeds"

rm -rf "$out/seeds"
"$out/player_data_seeds" "$out/seeds"

# New inputs go to a work corpus beside the seeds; a crash leaves its input in $out/found.
mkdir -p "$out/corpus"
"$out/player_data_fuzz" "$out/corpus" "$out/seeds" \
  -max_total_time="$seconds" -max_len=65536 -malloc_limit_mb=64 -rss_limit_mb=2048 \
  -artifact_prefix="$out/found/" -print_final_stats=1

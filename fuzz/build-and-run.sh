#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UBSan) apart from the main CMake build, writes
# their seed corpora and runs them side by side:
#   player_data     the root read of PlayerData (seeds: valid saves from fuzz/PlayerDataSeeds.cpp)
#   manifest        a signed package manifest (seeds: a version folder made by `vorpel pack`)
#   cache_record    the version file and the cache's record of verified files
#   metadata_image  the form check of a metadata image (seeds: small shared objects)
#   patch           the patch and decompression decoders, and the differ (seeds: forms of small pairs)
# Usage: fuzz/build-and-run.sh [SECONDS [TARGET...]]   (default 60, every target). Fails on any crash,
# leak or sanitizer report in any target; each target's log is build/fuzz/NAME.log, a crash input is
# left under build/fuzz/found/NAME/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(player_data manifest cache_record metadata_image patch)
out="${FUZZ_OUT:-build/fuzz}"
cxx="${FUZZ_CXX:-clang++}"
mkdir -p "$out/obj-fuzz" "$out/obj-plain"

sanitize=(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
common=(-std=c++20 -O1 -g -I. -Wall -Wextra)

records=(host/records/*.cpp text/*.cpp)
manifest=(assets/PackageManifest.cpp assets/PackageKeys.cpp assets/AssetType.cpp text/TextCodec.cpp)
codecs=(assets/ContentDecoder.cpp assets/DecoderMemory.cpp assets/ZstdDecoder.cpp assets/ZstdCodec.cpp assets/BinaryDiff.cpp assets/BinaryPatcher.cpp)
declare -A fuzz_sources=(
  [player_data]="${records[*]} fuzz/PlayerDataFuzz.cpp"
  [manifest]="${manifest[*]} fuzz/ManifestFuzz.cpp"
  [cache_record]="${manifest[*]} assets/CacheStore.cpp assets/Sha256.cpp engine/EngineLog.cpp fuzz/CacheRecordFuzz.cpp"
  [metadata_image]="scripting/MetadataImage.cpp fuzz/MetadataImageFuzz.cpp"
  [patch]="${codecs[*]} fuzz/PatchFuzz.cpp"
)
declare -A fuzz_libs=([player_data]="-lsodium" [manifest]="-lsodium" [cache_record]="-lsodium -lcrypto" [metadata_image]="" [patch]="-lzstd -ldivsufsort")
# Inputs larger than this are cut; shared-object seeds need room.
declare -A fuzz_max_len=([player_data]=65536 [manifest]=65536 [cache_record]=8192 [metadata_image]=65536 [patch]=65536)
# Tokens that keep mutations well-formed enough to get past the first check.
declare -A fuzz_dict=([manifest]=fuzz/manifest.dict)

# One object per source, four at a time: instrumented for the fuzzers, plain for the seed writer.
{
  for t in "${targets[@]}"; do printf 'fuzz %s\n' ${fuzz_sources[$t]}; done
  if [[ " ${targets[*]} " == *" player_data "* ]]; then printf 'plain %s\n' "${records[@]}" fuzz/PlayerDataSeeds.cpp; fi
  if [[ " ${targets[*]} " == *" patch "* ]]; then printf 'plain %s\n' "${codecs[@]}" fuzz/PatchSeeds.cpp; fi
} | sort -u >"$out/jobs"
while read -r flavour src; do
  obj="$out/obj-$flavour/$(basename "${src%.cpp}").o"
  if [ "$flavour" = fuzz ]; then
    echo "$cxx ${common[*]} ${sanitize[*]} -c $src -o $obj"
  else
    echo "$cxx ${common[*]} -c $src -o $obj"
  fi
done <"$out/jobs" | xargs -P 4 -I{} sh -c '{}'

objects() {
  local src
  for src in $1; do printf '%s/obj-%s/%s.o ' "$out" "$2" "$(basename "${src%.cpp}")"; done
}
for t in "${targets[@]}"; do
  # shellcheck disable=SC2046,SC2086
  $cxx "${sanitize[@]/fuzzer-no-link/fuzzer}" $(objects "${fuzz_sources[$t]}" fuzz) ${fuzz_libs[$t]} -o "$out/${t}_fuzz"
done
# A cross build (FUZZ_CXX for another target, FUZZ_OUT apart) only shows that the targets build there.
if [ -n "${FUZZ_BUILD_ONLY:-}" ]; then
  echo "fuzz: built ${targets[*]} into $out"
  exit 0
fi

# ---- seed corpora ----
seed_player_data() {
  $cxx $(objects "${records[*]} fuzz/PlayerDataSeeds.cpp" plain) -lsodium -o "$out/player_data_seeds"
  "$out/player_data_seeds" "$1"
}

# A real version folder from the pack code: its signed manifest, and the body alone.
seed_manifest() {
  local vorpel="${VORPEL:-build/bin/vorpel}" work="$out/pack"
  cp fuzz/seeds/manifest/* "$1/"
  if [ ! -x "$vorpel" ]; then
    echo "fuzz: $vorpel not built; the manifest target starts from its committed seeds only" >&2
    return 0
  fi
  rm -rf "$work" && mkdir -p "$work/content/code" "$work/content/art"
  printf 'module bytes' >"$work/content/code/HotUpdate.dll.bytes"
  printf 'atlas bytes' >"$work/content/art/cards.atlas"
  cat >"$work/content/content.json" <<'JSON'
{"package": "VorpelAssetBundle",
 "assets": [{"location": "HotUpdate.dll", "path": "code/HotUpdate.dll.bytes", "type": "bytes"},
            {"location": "Cards", "path": "art/cards.atlas", "type": "atlas"},
            {"location": "Cards2", "path": "art/cards.atlas", "type": "bytes"}]}
JSON
  "$vorpel" keygen --out "$work/key" >/dev/null
  "$vorpel" pack "$work/content" --version 1.0.0 --key "$work/key" --out "$work/out" --allow-incomplete >/dev/null
  local m
  for m in "$work"/out/*.manifest; do
    cp "$m" "$1/packed-$(basename "$m")"
    tail -n +2 "$m" >"$1/body-$(basename "$m")"
  done
}

seed_patch() {
  $cxx $(objects "${codecs[*]} fuzz/PatchSeeds.cpp" plain) -lzstd -ldivsufsort -o "$out/patch_seeds"
  "$out/patch_seeds" "$1"
}

seed_cache_record() {
  cp fuzz/seeds/cache_record/* "$1/"
}

# A tiny shared object built here, and the small test modules of the main build when there are any.
seed_metadata_image() {
  printf 'extern "C" int vorpel_fuzz_seed() { return 7; }\n' >"$out/seed-module.cpp"
  $cxx -shared -fPIC -O1 -Wl,-soname,libseed.so -Wl,--build-id=none -s "$out/seed-module.cpp" -o "$1/libseed.so"
  find build/tests/scripting/modules -maxdepth 1 -name '*.so' -size -64k -exec cp {} "$1/" \; 2>/dev/null || true
}

rm -rf "$out/found" "$out/seeds"
status=0
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$out/seeds/$t" "$out/corpus/$t" "$out/found/$t"
  "seed_$t" "$out/seeds/$t"
  # New inputs go to a work corpus beside the seeds; a crash leaves its input in found/.
  dict=()
  [ -z "${fuzz_dict[$t]:-}" ] || dict=(-dict="${fuzz_dict[$t]}")
  "$out/${t}_fuzz" "$out/corpus/$t" "$out/seeds/$t" "${dict[@]}" \
    -max_total_time="$seconds" -max_len="${fuzz_max_len[$t]}" -malloc_limit_mb=64 -rss_limit_mb=2048 \
    -artifact_prefix="$out/found/$t/" -print_final_stats=1 >"$out/$t.log" 2>&1 &
  pids+=($!)
done
for i in "${!targets[@]}"; do
  t="${targets[$i]}"
  if wait "${pids[$i]}"; then
    echo "fuzz: $t clean: $(grep -E '^Done [0-9]+ runs' "$out/$t.log" || echo 'no summary')"
  else
    tail -n 60 "$out/$t.log"
    echo "fuzz: $t FAILED (input saved under $out/found/$t/)"
    status=1
  fi
done
exit "$status"

#!/usr/bin/env bash
# Fetches the shared-library pairs of the patch benchmark: for each package, the two newest versions the
# machine's package lists offer (successive Debian point releases), unpacked, with the package's largest
# shared object of each. Writes "NAME OLD NEW" lines to OUT/pairs.txt. Idempotent.
set -euo pipefail
out="$1"
mkdir -p "$out"
: >"$out/pairs.txt.new"
for pkg in libcrypto:libssl3 libcurl:libcurl4 libxml2:libxml2 libzstd:libzstd1; do
  name="${pkg%%:*}"
  pkg="${pkg#*:}"
  mapfile -t versions < <(apt-cache madison "$pkg" | awk '{print $3}' | sort -V -u | tail -n 2)
  if [ "${#versions[@]}" -lt 2 ]; then
    echo "patch bench: only one version of $pkg is offered; skipping it" >&2
    continue
  fi
  files=()
  for v in "${versions[@]}"; do
    dir="$out/$pkg/$v"
    if [ ! -d "$dir/root" ]; then
      mkdir -p "$dir"
      # apt warns that root fetches unsandboxed into a folder of its own; that is this folder.
      (cd "$dir" && apt-get download -q "$pkg=$v" 2>&1 >/dev/null | grep -v unsandboxed >&2 || true)
      dpkg-deb -x "$dir"/*.deb "$dir/root"
    fi
    files+=("$(find "$dir/root" -name '*.so*' -type f -printf '%s %p\n' | sort -n | tail -n 1 | cut -d' ' -f2-)")
  done
  echo "$name-${versions[0]}..${versions[1]} ${files[0]} ${files[1]}" >>"$out/pairs.txt.new"
done
mv "$out/pairs.txt.new" "$out/pairs.txt"

#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks need. Idempotent.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  clang libclang-rt-14-dev
  libcurl4-openssl-dev libssl-dev openssl
  libsqlite3-dev
  libsodium-dev
  nlohmann-json3-dev
  libcli11-dev
  libcpp-httplib-dev
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  openjdk-17-jdk-headless
  nginx-light curl
  locales
  libcereal-dev libmsgpack-cxx-dev libflatbuffers-dev flatbuffers-compiler
  libprotobuf-dev protobuf-compiler
  libzstd-dev libdivsufsort-dev zstd
  bsdiff xdelta3  # the patch benchmark's peers only
  libpng-dev libsdl2-dev libsdl2-image-dev libsdl2-ttf-dev fonts-wqy-microhei xvfb xauth
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

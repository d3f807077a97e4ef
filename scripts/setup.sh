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
  g++-aarch64-linux-gnu qemu-user
)

# The arm64 build (preset arm64) links what the native build links, from Debian's arm64 packages beside
# the native ones (multiarch): every library linked into an arm64 target, and the arm64 JDK for JNI.
# Header-only packages (nlohmann-json, CLI11, cereal) serve both from the native install.
arm64_packages=(
  libc6-dev libstdc++-12-dev libclang-rt-14-dev
  libcurl4-openssl-dev libssl-dev
  libsqlite3-dev
  libsodium-dev
  libcpp-httplib-dev
  libgtest-dev libgmock-dev
  libbenchmark-dev
  openjdk-17-jdk-headless
  libzstd-dev libdivsufsort-dev
  libpng-dev
  libmsgpack-cxx-dev libflatbuffers-dev libprotobuf-dev
)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
missing_arm64=()
for p in "${arm64_packages[@]}"; do installed "$p:arm64" || missing_arm64+=("$p:arm64"); done
[ ${#missing[@]} -eq 0 ] && [ ${#missing_arm64[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# Other builds on the machine may be installing at the same moment: wait for dpkg's lock.
apt=(apt-get -o DPkg::Lock::Timeout=600)
dpkg --print-foreign-architectures | grep -qx arm64 || $sudo dpkg --add-architecture arm64
$sudo "${apt[@]}" update -qq
if [ ${#missing[@]} -gt 0 ]; then
  $sudo "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
if [ ${#missing_arm64[@]} -gt 0 ]; then
  # After the native JDK, so that the arm64 one, of the same priority, does not become `java`.
  $sudo "${apt[@]}" install -y -qq --no-install-recommends "${missing_arm64[@]}" >/dev/null
  for tool in java javac jar; do
    case "$(readlink -f "$(command -v "$tool")")" in
      */java-17-openjdk-arm64/*) $sudo update-alternatives --quiet --set "$tool" "/usr/lib/jvm/java-17-openjdk-amd64/bin/$tool" ;;
    esac
  done
fi

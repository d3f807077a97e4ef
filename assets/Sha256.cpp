#include "assets/Sha256.h"

#include <fstream>
#include <vector>

#include "assets/PackageKeys.h"

Sha256::Sha256() {
  static const int ready = sodium_init();
  (void)ready;
  crypto_hash_sha256_init(&_state);
}

void Sha256::Update(const void* data, std::size_t size) {
  crypto_hash_sha256_update(&_state, static_cast<const unsigned char*>(data), size);
}

std::string Sha256::FinishHex() {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&_state, digest);
  return ToHex(digest, sizeof digest);
}

std::string Sha256::OfBytes(std::string_view bytes) {
  Sha256 hasher;
  hasher.Update(bytes.data(), bytes.size());
  return hasher.FinishHex();
}

bool Sha256::AddFile(Sha256& hasher, const std::filesystem::path& file, std::optional<std::uint64_t> limit) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::vector<char> buffer(256 * 1024);
  std::uint64_t left = limit.value_or(UINT64_MAX);
  while (left > 0 && in) {
    auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(buffer.size(), left));
    in.read(buffer.data(), want);
    std::streamsize got = in.gcount();
    if (got <= 0) break;
    hasher.Update(buffer.data(), static_cast<std::size_t>(got));
    left -= static_cast<std::uint64_t>(got);
  }
  if (limit && left > 0) return false;
  return !in.bad();
}

std::optional<std::string> Sha256::OfFile(const std::filesystem::path& file) {
  Sha256 hasher;
  if (!AddFile(hasher, file)) return std::nullopt;
  return hasher.FinishHex();
}

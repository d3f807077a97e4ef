/*
 * Wraps an OpenSSL digest context that is fed in pieces and read out once as hex. The static
 * helpers run that same sequence over a buffer or a file, reading files in blocks so that large
 * ones never sit in memory whole.
 */
#include "assets/Sha256.h"

#include <openssl/evp.h>

#include <fstream>
#include <stdexcept>
#include <vector>

#include "assets/PackageKeys.h"

Sha256::Sha256() : _context(EVP_MD_CTX_new()) {
  if (!_context || EVP_DigestInit_ex(_context, EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() { EVP_MD_CTX_free(_context); }

void Sha256::Update(const void* data, std::size_t size) { EVP_DigestUpdate(_context, data, size); }

std::string Sha256::FinishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(_context, digest, &length);
  return ToHex(digest, length);
}

std::string Sha256::OfBytes(std::string_view bytes) {
  Sha256 hasher;
  hasher.Update(bytes.data(), bytes.size());
  return hasher.FinishHex();
}

// A limit of 300 KiB reads 256 KiB, then 44 KiB. On false the hasher may already hold part of the
// file, so its digest must be dropped.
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
  // A file shorter than the limit is a failure, not a shorter hash.
  if (limit && left > 0) return false;
  // Reaching the end also sets failbit, so bad() alone tells a read error.
  return !in.bad();
}

std::optional<std::string> Sha256::OfFile(const std::filesystem::path& file) {
  Sha256 hasher;
  if (!AddFile(hasher, file)) return std::nullopt;
  return hasher.FinishHex();
}

/*
 * Computes SHA-256 through one OpenSSL digest context per object, fed in pieces and read out once
 * as hex. The whole-buffer and whole-file helpers each use a fresh hasher, and files are streamed
 * through a fixed buffer, so their size does not affect memory use.
 */
#include "assets/Sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <stdexcept>
#include <vector>

#include "assets/PackageKeys.h"
#include "engine/WholeRead.h"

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

// On false the hasher may already have taken in part of the file, so its state must not be used
// further.
bool Sha256::AddFile(Sha256& hasher, const std::filesystem::path& file, std::optional<std::uint64_t> limit) {
  struct stat st {};
  const int fd = OpenRegularToRead(file, st);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::vector<char> buffer(256 * 1024);
  std::uint64_t left = limit.value_or(UINT64_MAX);
  while (left > 0) {
    const ssize_t got = ::read(fd, buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left)));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    hasher.Update(buffer.data(), static_cast<std::size_t>(got));
    left -= static_cast<std::uint64_t>(got);
  }
  // With a limit, a file that ends early fails: a limit of 300 on a 100-byte file leaves 200, so
  // false. A limit of 0 reads nothing and succeeds.
  return !limit || left == 0;
}

std::optional<std::string> Sha256::OfFile(const std::filesystem::path& file) {
  Sha256 hasher;
  if (!AddFile(hasher, file)) return std::nullopt;
  return hasher.FinishHex();
}

#include "assets/PackageKeys.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "engine/WholeRead.h"
#include "engine/WholeWrite.h"

namespace {

void InitSodium() {
  // A repeated call returns 1 rather than 0, so only a negative result is a failure and every
  // entry point may call this again.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

constexpr const char* SecretPrefix = "ed25519-secret:";

}  // namespace

std::string ToHex(const std::uint8_t* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    // The high half of the byte comes first: 0xAF gives 10 and 15, written "af".
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 15];
  }
  return out;
}

// Takes either letter case. An odd length or a foreign character gives an empty vector, just as
// empty input does, so a caller must check the size it gets back.
std::vector<std::uint8_t> FromHex(std::string_view hex) {
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0) return {};
  std::vector<std::uint8_t> out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = value(hex[2 * i]);
    int lo = value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return {};
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

PackageKeys PackageKeys::Generate() {
  InitSodium();
  PackageKeys keys;
  keys.publicKey.resize(crypto_sign_PUBLICKEYBYTES);
  keys.secretKey.resize(crypto_sign_SECRETKEYBYTES);
  crypto_sign_keypair(keys.publicKey.data(), keys.secretKey.data());
  return keys;
}

std::string PackageKeys::PublicKeyHex() const { return ToHex(publicKey.data(), publicKey.size()); }

void PackageKeys::WriteKeyFile(const std::filesystem::path& file) const {
  // Created with owner-only rights from the start, so the secret is never readable by others, and
  // never over an existing key.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create key file " + file.string() + ": " + std::strerror(errno));
  std::string text = std::string(SecretPrefix) + ToHex(secretKey.data(), secretKey.size()) + "\n";
  int error = WriteWhole(fd, text);
  // A full disk may only show at the sync; a key that is not all on disk is no key.
  if (!error && ::fsync(fd) != 0) error = errno;
  // The file is closed even after a failed write, but the first error is the one reported.
  if (::close(fd) != 0 && !error) error = errno;
  // Wiped before the error check, so the failing path clears this buffer too.
  sodium_memzero(text.data(), text.size());
  if (error) {
    ::unlink(file.c_str());  // ours: O_EXCL made it
    throw std::runtime_error("cannot write key file " + file.string() + ": " + std::strerror(error));
  }
}

PackageKeys PackageKeys::ReadKeyFile(const std::filesystem::path& file) {
  InitSodium();
  // A key file is one short line: anything else at the name (a pipe, a device, a huge file) is not one,
  // and is neither waited on nor read whole.
  std::string line;
  const int error = ReadWholeRegularFile(file, line, 4096);
  if (error == EINVAL || error == EFBIG) throw std::runtime_error("not a package key file: " + file.string());
  if (error) throw std::runtime_error("cannot read key file " + file.string() + ": " + std::strerror(error));
  line.resize(std::min(line.size(), line.find('\n')));
  if (line.rfind(SecretPrefix, 0) != 0) {
    sodium_memzero(line.data(), line.size());
    throw std::runtime_error("not a package key file: " + file.string());
  }
  PackageKeys keys;
  keys.secretKey = FromHex(std::string_view(line).substr(std::strlen(SecretPrefix)));
  sodium_memzero(line.data(), line.size());
  if (keys.secretKey.size() != crypto_sign_SECRETKEYBYTES) throw std::runtime_error("damaged key file: " + file.string());
  // The file holds the seed and the public half; signatures come from the seed and are checked
  // against the public half, so a file whose halves disagree would sign what no device accepts.
  std::uint8_t seed[crypto_sign_SEEDBYTES];
  std::vector<std::uint8_t> derivedSecret(crypto_sign_SECRETKEYBYTES);
  keys.publicKey.resize(crypto_sign_PUBLICKEYBYTES);
  crypto_sign_ed25519_sk_to_seed(seed, keys.secretKey.data());
  crypto_sign_seed_keypair(keys.publicKey.data(), derivedSecret.data(), seed);
  const bool whole = sodium_memcmp(derivedSecret.data(), keys.secretKey.data(), derivedSecret.size()) == 0;
  sodium_memzero(seed, sizeof seed);
  sodium_memzero(derivedSecret.data(), derivedSecret.size());
  if (!whole) throw std::runtime_error("damaged key file: " + file.string() + " (its public half is not the one of its secret)");
  return keys;
}

std::vector<std::uint8_t> PackageKeys::Sign(std::string_view message, const std::vector<std::uint8_t>& secretKey) {
  InitSodium();
  if (secretKey.size() != crypto_sign_SECRETKEYBYTES) throw std::runtime_error("a signing key has 64 bytes");
  std::vector<std::uint8_t> signature(crypto_sign_BYTES);
  // No length is asked for because an Ed25519 signature always fills crypto_sign_BYTES.
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), secretKey.data());
  return signature;
}

bool PackageKeys::Verify(std::string_view message, const std::vector<std::uint8_t>& signature,
                         const std::vector<std::uint8_t>& publicKey) {
  InitSodium();
  // libsodium gets bare pointers and reads fixed sizes from them, so a wrong length must count as
  // a failed check before the call.
  if (signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES) return false;
  return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), publicKey.data()) == 0;
}

// Copies out the public half stored in the secret key without comparing it with the seed, as
// ReadKeyFile does. A key of the wrong length gives an empty result, not an exception.
std::vector<std::uint8_t> PackageKeys::PublicKeyOf(const std::vector<std::uint8_t>& secretKey) {
  std::vector<std::uint8_t> publicKey(crypto_sign_PUBLICKEYBYTES);
  if (secretKey.size() != crypto_sign_SECRETKEYBYTES || crypto_sign_ed25519_sk_to_pk(publicKey.data(), secretKey.data()) != 0) return {};
  return publicKey;
}

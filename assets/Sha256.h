#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

// Streaming SHA-256; a download hashes its bytes as they arrive. OpenSSL's, which uses the CPU's
// SHA instructions: hashing must keep pace with a loopback transfer.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* data, std::size_t size);
  // 64 lower-case hex digits; the object is spent afterwards.
  std::string FinishHex();

  static std::string OfBytes(std::string_view bytes);
  // Hashes a file (its first `limit` bytes when given) into `hasher`; false when it cannot be read.
  static bool AddFile(Sha256& hasher, const std::filesystem::path& file, std::optional<std::uint64_t> limit = {});
  static std::optional<std::string> OfFile(const std::filesystem::path& file);

 private:
  evp_md_ctx_st* _context;
};

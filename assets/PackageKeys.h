#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The publisher's Ed25519 signing key. The key file holds the secret key and is written readable by
// its owner only; the public key is what the app carries in its launch settings.
struct PackageKeys {
  std::vector<std::uint8_t> publicKey;  // 32 bytes
  std::vector<std::uint8_t> secretKey;  // 64 bytes

  static PackageKeys Generate();
  // Throws std::runtime_error when the file exists, cannot be written or cannot be read back.
  void WriteKeyFile(const std::filesystem::path& file) const;
  static PackageKeys ReadKeyFile(const std::filesystem::path& file);
  std::string PublicKeyHex() const;

  static std::vector<std::uint8_t> Sign(std::string_view message, const std::vector<std::uint8_t>& secretKey);
  // The public half of a secret key; empty when it is not one.
  static std::vector<std::uint8_t> PublicKeyOf(const std::vector<std::uint8_t>& secretKey);
  static bool Verify(std::string_view message, const std::vector<std::uint8_t>& signature,
                     const std::vector<std::uint8_t>& publicKey);
};

std::string ToHex(const std::uint8_t* data, std::size_t size);
// Empty when the text is not an even number of hex digits.
std::vector<std::uint8_t> FromHex(std::string_view hex);

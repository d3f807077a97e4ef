// libFuzzer target: a package manifest as it comes from a content server or the cache. Any bytes must
// end in a ManifestError, never a crash or a sanitizer report. Each input's body is also signed with a
// test key, as the pack code signs, so that the checks after the signature are reached too; whatever
// parses must hold only plain names, sound hashes and sizes, and read back the same from its own JSON.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "assets/PackageKeys.h"
#include "assets/PackageManifest.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

struct TestKey {
  std::vector<std::uint8_t> publicKey = std::vector<std::uint8_t>(crypto_sign_PUBLICKEYBYTES);
  std::vector<std::uint8_t> secretKey = std::vector<std::uint8_t>(crypto_sign_SECRETKEYBYTES);
  std::string publicHex;
  TestKey() {
    Check(sodium_init() >= 0);
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    seed.fill(0x5a);
    crypto_sign_seed_keypair(publicKey.data(), secretKey.data(), seed.data());
    publicHex = ToHex(publicKey.data(), publicKey.size());
  }
};

const TestKey& Key() {
  static const TestKey key;
  return key;
}

std::string SignedText(std::string_view body) {
  auto signature = PackageKeys::Sign(body, Key().secretKey);
  return "ed25519:" + ToHex(signature.data(), signature.size()) + "\n" + std::string(body);
}

bool IsLowerHex64(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

void CheckSound(const PackageManifest& m) {
  Check(PackageManifest::IsPlainName(m.packageVersion));
  std::uint64_t largest = 0;
  for (const auto& f : m.files) {
    Check(PackageManifest::IsPlainName(f.name));
    Check(IsLowerHex64(f.sha256));
    Check(m.FindFile(f.name) == &f);
    largest = std::max(largest, f.size);
  }
  // The total is what a download is sized by: it must not have wrapped.
  Check(m.TotalBytes() >= largest);
  for (const auto& a : m.assets) {
    Check(m.FindAsset(a.location) == &a);
    Check(m.FindFile(a.file) != nullptr);
  }
}

void CheckSameAs(const PackageManifest& a, const PackageManifest& b) {
  Check(a.packageName == b.packageName && a.packageVersion == b.packageVersion);
  Check(a.files.size() == b.files.size() && a.assets.size() == b.assets.size());
  for (std::size_t i = 0; i < a.files.size(); ++i)
    Check(a.files[i].name == b.files[i].name && a.files[i].size == b.files[i].size && a.files[i].sha256 == b.files[i].sha256);
  for (std::size_t i = 0; i < a.assets.size(); ++i)
    Check(a.assets[i].location == b.assets[i].location && a.assets[i].file == b.assets[i].file && a.assets[i].type == b.assets[i].type);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // As received: almost always refused by the signature line or the signature itself.
  try {
    CheckSound(PackageManifest::ParseSigned(text, Key().publicHex, "VorpelAssetBundle", "1.0.0"));
  } catch (const ManifestError&) {
  }
  try {
    CheckSound(PackageManifest::ParseUnsigned(text));
  } catch (const ManifestError&) {
  }

  // The body (after a signature line when there is one) signed with the test key, so that it is
  // parsed and checked as a publisher's manifest would be.
  const auto newline = text.find('\n');
  const std::string_view body = text.starts_with("ed25519:") && newline != std::string_view::npos ? text.substr(newline + 1) : text;
  PackageManifest parsed;
  try {
    parsed = PackageManifest::Parse(body);
  } catch (const ManifestError&) {
    return 0;
  }
  CheckSound(parsed);
  const std::string resigned = SignedText(body);
  const PackageManifest verified = PackageManifest::ParseSigned(resigned, Key().publicHex, parsed.packageName, parsed.packageVersion);
  CheckSameAs(parsed, verified);
  CheckSameAs(parsed, PackageManifest::Parse(parsed.Serialize()));

  // One changed byte of the body must fail the signature.
  std::string tampered = resigned;
  tampered.back() = static_cast<char>(tampered.back() ^ 0x01);
  bool refused = false;
  try {
    PackageManifest::ParseSigned(tampered, Key().publicHex, parsed.packageName, parsed.packageVersion);
  } catch (const ManifestError&) {
    refused = true;
  }
  Check(refused);
  return 0;
}

#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "assets/AssetType.h"

class ManifestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file as the server offers it for transfer: its own plain name, size and hash.
struct ManifestForm {
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;
};

enum class PatchKind {
  Difference,      // "bdiff": BinaryDiff's control, difference and extra streams
  ZstdReference,   // "zstd": one zstd frame with the older file as its reference
  RunsApart,       // "bdiff2": BinaryDiff's streams with the run coding's counts and literals apart
  Compact,         // "bdiff3": the same streams in BinaryDiff's compact container
};

// A patch that rebuilds the file from an older file, named by that file's content.
struct ManifestPatch : ManifestForm {
  PatchKind kind = PatchKind::Difference;
  std::uint64_t fromSize = 0;
  std::string fromSha256;
};

struct ManifestFile {
  std::string name;  // a plain file name, the same on the server and in the cache
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits
  // Cheaper forms of the same content; the plain file under `name` is always offered too. A manifest
  // from before forms were listed offers only the plain file.
  std::optional<ManifestForm> compressed = std::nullopt;
  std::vector<ManifestPatch> patches = {};
};

struct ManifestAsset {
  std::string location;
  std::string file;
  AssetType type = AssetType::RawBytes;
};

// One package version's list of files (names, sizes, hashes) and of the asset locations they hold.
// On disk and on the server it is signed: the first line is "ed25519:" and the signature of the rest in
// hex, the rest is the JSON body exactly as signed.
class PackageManifest {
 public:
  // The largest signed manifest a device reads; pack makes none larger.
  static constexpr std::uint64_t MaxSignedBytes = std::uint64_t{64} << 20;

  std::string packageName;
  std::string packageVersion;
  std::vector<ManifestFile> files;
  std::vector<ManifestAsset> assets;
  // When the publisher signed it, in seconds since 1970 (UTC); 0 for a manifest from before this was
  // recorded. A device never takes a manifest signed earlier than one it already holds content of.
  std::int64_t signedAt = 0;

  const ManifestFile* FindFile(std::string_view name) const;
  const ManifestAsset* FindAsset(std::string_view location) const;
  std::uint64_t TotalBytes() const;

  // The JSON body; Parse checks everything (names, sizes, hashes, that each asset's file is listed).
  std::string Serialize() const;
  static PackageManifest Parse(std::string_view body);

  // The signed file text, with a 64-byte Ed25519 secret key.
  std::string Sign(const std::vector<std::uint8_t>& secretKey) const;
  // Checks the signature against the public key (hex), then that the manifest is for this package and
  // version; the error says which check failed.
  static PackageManifest ParseSigned(std::string_view signedText, std::string_view publicKeyHex,
                                     std::string_view expectedPackage, std::string_view expectedVersion);
  // Simulated builds only: the body without checking the signature line.
  static PackageManifest ParseUnsigned(std::string_view signedText);

  // A file name or version usable as one path component and one URL segment: letters, digits and
  // "._-+" only (so no separator, NUL or absolute path), not "." or "..", at most 255 bytes.
  static bool IsPlainName(std::string_view name);
  static std::string VersionFileName(std::string_view packageName);
  // The version a version file names: its text without surrounding white space, when that is a plain
  // name; nothing otherwise.
  static std::optional<std::string> ParseVersionFile(std::string_view text);
  static std::string ManifestFileName(std::string_view packageName, std::string_view version);
  static std::string_view PatchKindName(PatchKind kind);
  // A signing time as "YYYY-MM-DD HH:MM:SS UTC", for messages.
  static std::string SigningTimeText(std::int64_t signedAt);

 private:
  void Index();
  std::unordered_map<std::string, std::size_t> _fileIndex;
  std::unordered_map<std::string, std::size_t> _assetIndex;
};

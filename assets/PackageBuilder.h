#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "assets/AssetType.h"
#include "assets/PackageManifest.h"

// Builds a version folder from a content source folder: the package files, the signed manifest and
// the version file, ready for any static HTTP server. Each file is offered plain, compressed (when
// that saves 5% or more) and as patches from the files older versions had at the same location.
//
// The content source folder holds "content.json":
//   {"package": "VorpelAssetBundle",
//    "assets": [{"location": "HotUpdate.dll", "path": "code/HotUpdate.dll", "type": "bytes"}, ...]}
// with each path relative to the folder and each type "bytes", "template" or "atlas". Each distinct
// file becomes one package file named after its content hash, so versions share unchanged files.
class PackageBuilder {
 public:
  static constexpr const char* ContentFileName = "content.json";

  // The content lacks some of Options::requiredAssets.
  class MissingAssets : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  struct Options {
    std::filesystem::path source;
    std::string version;
    std::filesystem::path out;
    // Taken from content.json when empty; both must agree when both are given.
    std::string packageName;
    // 64-byte Ed25519 secret key; a simulated build signs with a throw-away key.
    std::vector<std::uint8_t> secretKey;
    // Assets the content must hold, each at its location and of its type; a build that lacks any of
    // them is refused, naming them all, before its manifest or version file is written.
    std::vector<std::pair<std::string, AssetType>> requiredAssets;
    // Patches are made for each changed file against the same asset location in this many of the
    // newest versions already in the out folder; 0 makes none.
    int patchVersions = 3;
    // Seconds since 1970; 0 signs with the current time.
    std::int64_t signedAt = 0;
    // A signed manifest larger than the devices read is refused before it is written.
    std::uint64_t manifestLimit = PackageManifest::MaxSignedBytes;
  };

  struct Report {
    // The out folder already held this version with the same content: nothing was written.
    bool unchanged = false;
    // With unchanged: the version file did not name this version though no later-signed one was named
    // (a run stopped before its last write), and now does.
    bool announced = false;
    // With unchanged: files of the version that were missing or damaged in the out folder and are
    // written again from the source.
    int repaired = 0;
    int compressedForms = 0;
    int patches = 0;
  };

  // Throws std::runtime_error naming what is wrong (missing source file, path outside the source
  // folder, unknown type, bad version, a version the out folder holds with other content). The out
  // folder may already hold other versions; what it holds is reused only once its bytes check out.
  static PackageManifest Build(const Options& options, Report* report = nullptr);
};

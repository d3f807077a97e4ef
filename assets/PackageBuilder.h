#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "assets/PackageManifest.h"

// Builds a version folder from a content source folder: the package files, the signed manifest and
// the version file, ready for any static HTTP server.
//
// The content source folder holds "content.json":
//   {"package": "VorpelAssetBundle",
//    "assets": [{"location": "HotUpdate.dll", "path": "code/HotUpdate.dll", "type": "bytes"}, ...]}
// with each path relative to the folder and each type "bytes", "template" or "atlas". Each distinct
// file becomes one package file named after its content hash, so versions share unchanged files.
class PackageBuilder {
 public:
  static constexpr const char* ContentFileName = "content.json";

  // The content lacks some of Options::requiredLocations.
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
    // Locations the content must hold; a build without any of them is refused, naming them all,
    // before its manifest or version file is written.
    std::vector<std::string> requiredLocations;
  };

  // Throws std::runtime_error naming what is wrong (missing source file, path outside the source
  // folder, unknown type, bad version). The out folder may already hold other versions.
  static PackageManifest Build(const Options& options);
};

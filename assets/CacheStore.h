#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

#include "assets/PackageManifest.h"

// A package's downloaded-file cache: files/ (verified content only), temp/ (downloads in progress,
// kept for a resume), manifests/ and a record of verified files. A file counts as present when the
// record holds its name with the manifest's size and hash and the file still has the recorded size and
// modification time, so a launch never rehashes the cache.
class CacheStore {
 public:
  CacheStore(std::filesystem::path packageRoot, std::string appVersion, int installClearMode);

  const std::filesystem::path& Root() const { return _root; }
  std::filesystem::path FilePath(const std::string& name) const { return _root / "files" / name; }
  std::filesystem::path TempPath(const std::string& name) const { return _root / "temp" / (name + ".part"); }
  std::filesystem::path ManifestPath(const std::string& manifestFileName) const { return _root / "manifests" / manifestFileName; }

  bool HasVerified(const ManifestFile& file);
  // Moves a verified temp file into place and records it.
  void Commit(const ManifestFile& file, const std::filesystem::path& verifiedTemp);
  std::uint64_t PartialBytes(const std::string& name) const;
  // Writes through a temp name, so a crash leaves the old copy or the new one.
  void StoreManifest(const std::string& manifestFileName, const std::string& text);
  std::optional<std::string> ReadManifest(const std::string& manifestFileName) const;
  void RemoveManifest(const std::string& manifestFileName);

  // Removes cached content files (all, or those the manifest does not list); answers how many.
  int ClearFiles(const PackageManifest* keep);

 private:
  struct Record {
    std::uint64_t size;
    std::int64_t mtime;
    std::string sha256;
  };
  void LoadRecord();
  void RewriteRecord();
  void AppendRecord(const std::string& name, const Record& record);
  static std::int64_t ModifiedTime(const std::filesystem::path& file, std::uint64_t* size);

  std::filesystem::path _root;
  std::unordered_map<std::string, Record> _records;
  std::size_t _recordLines = 0;
};

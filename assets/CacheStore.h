#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "assets/PackageManifest.h"

// A package's downloaded-file cache: files/ (verified content only), temp/ (downloads in progress,
// kept for a resume), manifests/ and a record of verified files. A file counts as present when the
// record holds its name with the manifest's size and hash and the file still has the recorded size and
// modification time, so a launch never rehashes the cache. A file that a load later finds damaged is
// moved to damaged/ and leaves the record, so that the next update fetches it again; a damaged file
// shipped with the app cannot be moved and is remembered instead.
class CacheStore {
 public:
  CacheStore(std::filesystem::path packageRoot, std::string appVersion, int installClearMode);

  const std::filesystem::path& Root() const { return _root; }
  std::filesystem::path FilePath(const std::string& name) const { return FilePathIn(_root, name); }
  std::filesystem::path TempPath(const std::string& name) const { return TempPathIn(_root, name); }
  // The same for a cache at `root`, without the store (the transfer thread has only the folder).
  static std::filesystem::path FilePathIn(const std::filesystem::path& root, const std::string& name) {
    return root / "files" / name;
  }
  static std::filesystem::path TempPathIn(const std::filesystem::path& root, const std::string& name) {
    return root / "temp" / (name + ".part");
  }
  std::filesystem::path ManifestPath(const std::string& manifestFileName) const { return _root / "manifests" / manifestFileName; }

  bool HasVerified(const ManifestFile& file);
  // The content the record gives for the file of this name; nothing where none is recorded.
  std::optional<std::string> RecordedSha256(const std::string& name) const;
  // The name of a verified file with this content, whatever manifest named it.
  std::optional<std::string> VerifiedNameOf(const std::string& sha256, std::uint64_t size);
  // Files that the transfer thread verified and moved into place, with their size and modification time
  // as it found them there; recorded with one append.
  struct PlacedFile {
    const ManifestFile* file;
    std::uint64_t size;
    std::int64_t mtime;
  };
  void RecordPlaced(const std::vector<PlacedFile>& placed);
  std::uint64_t PartialBytes(const std::string& name) const;
  // Writes through a temp name, so a crash leaves the old copy or the new one.
  void StoreManifest(const std::string& manifestFileName, const std::string& text);
  std::optional<std::string> ReadManifest(const std::string& manifestFileName) const;

  // The manifests the cache holds, by file name.
  std::vector<std::string> ManifestFileNames() const;

  // The signing time of the newest manifest of `key` (the publisher's public key, in hex) whose
  // content this device has held complete, 0 when none; nothing when its record is missing or
  // damaged, or holds no entry of that key nor one of an earlier build (which counts for any key). It
  // outlives cache and manifest clearing, so that old content is never taken back.
  std::optional<std::int64_t> AcceptedSigningTime(const std::string& key) const;
  void RecordAcceptedSigningTime(std::int64_t signedAt, const std::string& version, const std::string& key);
  // The same for content taken since this app build was installed over another (0 when none), with
  // the version that content is; nothing when no build has recorded it (for this key).
  struct Accepted {
    std::int64_t signedAt = 0;
    std::string version;
  };
  std::optional<Accepted> AcceptedInThisApp(const std::string& key) const;

  // Removes cached content files (all, or those the manifest does not list); answers how many.
  int ClearFiles(const PackageManifest* keep);

  // A cached file whose bytes are not the ones recorded: out of the record and into damaged/ (kept for
  // whoever wants to look at it, replacing an earlier damaged copy of the same name). The path it now
  // has, or none when it could not be moved (it is out of the record all the same).
  std::optional<std::filesystem::path> SetAside(const std::string& name);
  std::filesystem::path DamagedPath(const std::string& name) const { return _root / "damaged" / name; }

  // A shipped file whose bytes are not the ones its manifest names. Remembered with the size and time
  // it has, so that a new install of the app, which brings a new copy, is trusted again.
  void MarkShippedDamaged(const std::string& name, const std::filesystem::path& shipped);
  bool IsShippedDamaged(const std::string& name, std::uint64_t size, std::int64_t mtime) const;

  // Rehashes every recorded file against its recorded hash; the damaged ones are set aside and the
  // missing ones leave the record. Names of the recorded files with what was found.
  // Unrecorded: a file of the cache that its record does not list (a record lost or cut short); it
  // has no hash here to be checked against, and is checked against its manifest when next asked about.
  enum class Check { Good, Damaged, Missing, Unrecorded };
  std::vector<std::pair<std::string, Check>> VerifyRecorded();

  // Nanoseconds since the epoch, -1 when the path is not a regular file.
  static std::int64_t ModifiedTime(const std::filesystem::path& file, std::uint64_t* size);
  // A file the cache may write into or append to: a regular file with no other name (a link or a
  // second name would carry the writes elsewhere).
  static bool OwnFile(const struct stat& st);

 private:
  struct Record {
    std::uint64_t size;
    std::int64_t mtime;
    std::string sha256;
  };
  void LoadRecord();
  void RewriteRecord();
  // The record rewritten in place of something not its own at its name; a failure only warns.
  void ReplaceForeignRecord();
  void AppendRecord(const std::string& name, const Record& record);
  void LoadShippedDamaged();
  void AppendLines(const std::string& lines, std::size_t count);
  static std::string RecordLine(const std::string& name, const Record& record);

  std::filesystem::path _root;
  std::unordered_map<std::string, Record> _records;
  // Names by content, for the starting files of patches. Every name recorded is in it; one whose
  // record has since gone or changed is passed over when looked up.
  std::unordered_multimap<std::string, std::string> _namesByContent;
  void Remember(const std::string& name, const Record& record);
  std::size_t _recordLines = 0;
  struct Stamp {
    std::uint64_t size;
    std::int64_t mtime;
  };
  std::unordered_map<std::string, Stamp> _shippedDamaged;
};

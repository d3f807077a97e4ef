#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

class PlayerData;

// The sample game's save: one PlayerData in the record encoding, in the app's data folder. Writes go
// to a temporary file that is synced and then renamed over the old save, so a crash at any moment
// leaves either the old save or the new one, never a torn file.
class SaveFile {
 public:
  static constexpr const char* FileName = "PlayerData.sav";

  explicit SaveFile(std::filesystem::path folder);
  ~SaveFile();
  SaveFile(const SaveFile&) = delete;
  SaveFile& operator=(const SaveFile&) = delete;

  const std::filesystem::path& Path() const { return _path; }

  // Reads the save into the record this object holds (a fresh one to begin with). false when there is
  // no save yet. A save that does not decode is moved aside, one that cannot be opened or read is left
  // where it is; neither is overwritten, and the error is thrown; Write refuses from then on.
  bool Load();
  void Write();
  bool Usable() const { return _usable; }

  // What one launch and one round change in the record.
  void RecordLaunch(std::int64_t nowSeconds);
  void RecordRound(std::int64_t seconds);
  std::string Describe() const;

 private:
  std::filesystem::path _path;
  std::unique_ptr<PlayerData> _record;
  bool _usable = true;
};

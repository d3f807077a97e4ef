#pragma once

#include <filesystem>
#include <string>

// One host owns a data folder at a time: two at once would write the one save through the one
// temporary name and race on the package cache. The lock is the kernel's (flock on a file in the
// folder), so a holder that dies, even by SIGKILL, frees it at once and nothing stale is left.
class DataFolderLock {
 public:
  static constexpr const char* FileName = "vorpel.lock";

  DataFolderLock() = default;
  ~DataFolderLock();
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;

  // Takes the folder for this process, which is named by what (e.g. "vorpel run"). Refuses at once
  // when another process holds it: false, with Error() naming that process.
  bool Acquire(const std::filesystem::path& folder, const std::string& what);
  const std::string& Error() const { return _error; }

 private:
  int _fd = -1;
  std::string _error;
};

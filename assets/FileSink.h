#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "assets/PackageManifest.h"
#include "assets/HashPool.h"
#include "assets/TransferSink.h"

// The plain form of a package file: the body is the file. Bytes are appended to the temporary name and
// hashed as they arrive (on the hashing pool of the thread that opens it, when it has one); the file moves to its final name only once its size and SHA-256 are the
// manifest's. The temporary file is kept across tries and runs for a range resume.
class FileSink : public TransferSink {
 public:
  FileSink(ManifestFile file, std::filesystem::path temp, std::filesystem::path target);
  ~FileSink() override;

  bool Open(std::uint64_t& resumeFrom, std::string& error) override;
  bool AlreadyWhole() const override { return _whole; }
  bool BeginBody(std::uint64_t offset, std::string& error) override;
  bool Write(const char* data, std::size_t size, std::string& error) override;
  bool Complete(std::string& error) override;
  void Abandon(bool keepPartial) override;
  bool PartialSpoiled() const override { return _spoiled; }
  // The disk failed the transfer (full, or a write refused), not the bytes: no fault of the form.
  bool DiskFailed() const { return _diskFailed; }
  std::uint64_t Received() const override { return _written.load(std::memory_order_relaxed); }
  std::uint64_t PlacedSize() const override { return _placedSize; }
  std::int64_t PlacedModifiedTime() const override { return _placedMtime; }

  // Which file a descriptor is: what is renamed into place must be the file this run wrote.
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
  };
  static Identity IdentityOf(int fd);

  // Opens a temporary file of the cache's own for reading and appending: a regular file already
  // there is kept (a resume), anything else in its place (a link, a folder, a file with a second
  // name) is removed and a new file created. Never writes through a link. The descriptor, or -1
  // with errno set.
  static int OpenOwnTemp(const std::filesystem::path& temp);

  // Renames a verified temporary file to its final name, only while that name is still the file
  // this run wrote (`written`); the size and time it has there, for the cache's record.
  static bool MoveIntoPlace(const std::filesystem::path& temp, const std::filesystem::path& target, const std::string& name,
                            Identity written, std::string& error, std::uint64_t& placedSize, std::int64_t& placedMtime);

 private:
  void Close();

  ManifestFile _file;
  std::filesystem::path _temp;
  std::filesystem::path _target;
  int _out = -1;
  Identity _opened;
  std::unique_ptr<HashPool::Stream> _hasher;
  std::atomic<std::uint64_t> _written{0};
  bool _whole = false;
  bool _spoiled = false;
  bool _diskFailed = false;
  std::uint64_t _placedSize = 0;
  std::int64_t _placedMtime = -1;
};

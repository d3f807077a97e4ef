#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace vorpel_test {

// A fresh folder under the system temp folder, removed with everything in it on destruction.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "vorpel-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return _path; }
  std::filesystem::path operator/(const std::string& name) const { return _path / name; }

 private:
  std::filesystem::path _path;
};

std::string ReadFile(const std::filesystem::path& file);
void WriteFile(const std::filesystem::path& file, const std::string& bytes);
// Deterministic filler bytes, different for every seed.
std::string PatternBytes(std::size_t size, unsigned seed);

// A small tmpfs mounted on a folder, to fill the disk under a test; Mounted() is false where this
// process may not mount (not root, or no right to mount in its namespace), and the test skips.
class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& at, const std::string& size);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool Mounted() const { return _mounted; }
  // Takes all but `leave` bytes of what is still free.
  void FillLeaving(std::uintmax_t leave);

 private:
  std::filesystem::path _at;
  bool _mounted = false;
};

}  // namespace vorpel_test

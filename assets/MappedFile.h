#pragma once

#include <filesystem>
#include <string_view>

// An older file a patch rebuilds from, mapped read-only.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile() { Close(); }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // False when the file cannot be opened or mapped.
  bool Open(const std::filesystem::path& file);
  void Close();
  std::string_view Bytes() const { return {_data ? _data : "", _size}; }

 private:
  const char* _data = nullptr;
  std::size_t _size = 0;
};

#pragma once

#include <filesystem>
#include <string_view>

// An older file a patch rebuilds from, mapped read-only. A file that shrinks while it is mapped (a
// hand, another program) would end the process at the first read past its new end; such pages read
// as zeros instead, and Changed() says so, so that what is rebuilt from them fails its hash and the
// file is taken for damaged.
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
  // Part of the mapping could not be read since it was opened (the file shrank, or a read failed).
  bool Changed() const;

 private:
  const char* _data = nullptr;
  std::size_t _size = 0;
  int _slot = -1;  // where the mapping is registered for the fault handler
};

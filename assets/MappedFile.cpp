#include "assets/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Above this the mapping is left to fault in as it is read, so that a huge older file does not
// occupy memory all at once.
constexpr std::size_t PopulateLimit = std::size_t{256} << 20;

}  // namespace

bool MappedFile::Open(const std::filesystem::path& file) {
  Close();
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size > 0) {
    const int flags = MAP_PRIVATE | (size <= PopulateLimit ? MAP_POPULATE : 0);
    void* p = ::mmap(nullptr, size, PROT_READ, flags, fd, 0);
    if (p == MAP_FAILED) {
      ::close(fd);
      return false;
    }
    if (size > PopulateLimit) ::madvise(p, size, MADV_SEQUENTIAL);
    _data = static_cast<const char*>(p);
    _size = size;
  }
  ::close(fd);
  return true;
}

void MappedFile::Close() {
  if (_data) ::munmap(const_cast<char*>(_data), _size);
  _data = nullptr;
  _size = 0;
}

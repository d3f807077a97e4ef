#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

// Opens the regular file at `path` to read, `st` its status: a pipe or a device at the name (put there
// after a caller's check, say) never holds the caller, for the open does not wait for a writer. The
// descriptor, or -1 with errno set (EINVAL for anything that is not a regular file).
inline int OpenRegularToRead(const std::filesystem::path& path, struct stat& st, int flags = 0) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags);
  if (fd < 0) return -1;
  int error = 0;
  if (::fstat(fd, &st) != 0) error = errno;
  else if (!S_ISREG(st.st_mode)) error = EINVAL;
  if (!error) return fd;
  ::close(fd);
  errno = error;
  return -1;
}

// Reads the whole of the regular file at `path` into `bytes`: 0, or why not (an errno: ENOENT and the
// like from the open, EINVAL for anything that is not a regular file, EFBIG past `limit` bytes, or the
// read's own). A pipe or a device at the name never holds the caller: it is opened without waiting
// for a writer, and only read when it is a regular file. Memory running out throws std::bad_alloc:
// a file is never taken for shorter than it is.
inline int ReadWholeRegularFile(const std::filesystem::path& path, std::string& bytes, std::uint64_t limit = UINT64_MAX) {
  bytes.clear();
  struct stat st {};
  const int fd = OpenRegularToRead(path, st);
  if (fd < 0) return errno;
  int error = 0;
  if (static_cast<std::uint64_t>(st.st_size) > limit) error = EFBIG;
  if (!error) {
    try {
      bytes.reserve(static_cast<std::size_t>(st.st_size));  // one allocation for a file that keeps its size
      char buffer[1 << 16];
      while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          error = errno;
          break;
        }
        if (n == 0) break;
        if (bytes.size() + static_cast<std::size_t>(n) > limit) {  // it grew while read
          error = EFBIG;
          break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
      }
    } catch (...) {
      ::close(fd);
      throw;
    }
  }
  ::close(fd);
  if (error) bytes.clear();
  return error;
}

// The bytes of the regular file at `path`; nothing when there is none there, it cannot be read or it
// holds more than `limit` bytes.
inline std::optional<std::string> ReadRegularFile(const std::filesystem::path& path, std::uint64_t limit = UINT64_MAX) {
  std::string bytes;
  if (ReadWholeRegularFile(path, bytes, limit) != 0) return std::nullopt;
  return bytes;
}

// The same for a file that must be there: std::runtime_error naming the file and why it cannot be read.
inline std::string ReadRegularFileOrThrow(const std::filesystem::path& path, std::uint64_t limit = UINT64_MAX) {
  std::string bytes;
  const int error = ReadWholeRegularFile(path, bytes, limit);
  if (error == EINVAL) throw std::runtime_error(path.string() + " is not a regular file");
  if (error == EFBIG) throw std::runtime_error(path.string() + " is larger than the " + std::to_string(limit) + " bytes such a file can be");
  if (error) throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(error));
  return bytes;
}

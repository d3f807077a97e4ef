#include "app/DataFolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string ReadAll(int fd) {
  std::string text;
  char buffer[256];
  off_t at = 0;
  ssize_t n;
  while (text.size() < 4096 && (n = ::pread(fd, buffer, sizeof buffer, at)) > 0) {
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
  return text;
}

}  // namespace

DataFolderLock::~DataFolderLock() {
  if (_fd >= 0) ::close(_fd);
}

bool DataFolderLock::Acquire(const std::filesystem::path& folder, const std::string& what) {
  const std::filesystem::path file = folder / FileName;
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    _error = "cannot open " + file.string() + ": " + std::strerror(errno);
    return false;
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int cause = errno;
    if (cause == EWOULDBLOCK) {
      // The holder writes its name once it has the lock: one that has only just taken it is given a
      // moment to.
      std::string holder = ReadAll(fd);
      for (int wait = 0; holder.empty() && wait < 20; ++wait) {
        ::usleep(5000);
        holder = ReadAll(fd);
      }
      _error = "the data folder " + folder.string() + " is in use by " +
               (holder.empty() ? std::string("another process") : holder) +
               "; one host uses a data folder at a time (wait for it to end, or give another --data)";
    } else {
      _error = "cannot lock " + file.string() + ": " + std::strerror(cause);
    }
    ::close(fd);
    return false;
  }
  const std::string holder = what + " (process " + std::to_string(::getpid()) + ")\n";
  // Best effort: the name only explains a refusal, the lock itself is what keeps others out.
  if (::ftruncate(fd, 0) == 0) {
    ssize_t ignored = ::pwrite(fd, holder.data(), holder.size(), 0);
    (void)ignored;
  }
  _fd = fd;
  return true;
}

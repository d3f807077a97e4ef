#include "assets/FileSink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "assets/CacheStore.h"

namespace fs = std::filesystem;

namespace {

std::string Bytes(std::uint64_t n) { return std::to_string(n) + " bytes"; }

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A folder at a cached file's name (left by a tool, or by hand) would fail every update for good: it
// goes where damaged files go, kept for a look, and the file takes its place. The cache's folders are
// side by side: files/NAME goes to damaged/NAME.
bool SetAsideFolder(const fs::path& target, const std::string& name) {
  struct stat st;
  if (::lstat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const fs::path damaged = target.parent_path().parent_path() / "damaged";
  std::error_code ec;
  fs::create_directories(damaged, ec);
  const fs::path aside = damaged / name;
  fs::rename(target, aside, ec);
  if (ec) {
    // An older damaged copy in the way: the newer one is the one to keep.
    fs::remove_all(aside, ec);
    fs::rename(target, aside, ec);
  }
  return !ec;
}

}  // namespace

FileSink::FileSink(ManifestFile file, fs::path temp, fs::path target)
    : _file(std::move(file)), _temp(std::move(temp)), _target(std::move(target)) {}

FileSink::~FileSink() { Close(); }

void FileSink::Close() {
  // A hashing worker may still read the file through the descriptor.
  _hasher.reset();
  if (_out >= 0) ::close(_out);
  _out = -1;
}

FileSink::Identity FileSink::IdentityOf(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return {};
  return {st.st_dev, st.st_ino};
}

int FileSink::OpenOwnTemp(const fs::path& temp) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    // O_NONBLOCK: a fifo planted here must not hang the open; it changes nothing for a regular file.
    int fd = ::open(temp.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(temp.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd >= 0 || errno != EEXIST) return fd;
      continue;
    }
    struct stat st;
    if (fd >= 0) {
      if (::fstat(fd, &st) == 0 && CacheStore::OwnFile(st)) {
        ::fcntl(fd, F_SETFL, O_APPEND);
        return fd;
      }
      ::close(fd);
    } else {
      const int why = errno;
      if (::lstat(temp.c_str(), &st) != 0 || CacheStore::OwnFile(st)) {
        errno = why;
        return -1;
      }
    }
    // Not a file the cache wrote: writing into it would write wherever it leads.
    std::error_code ec;
    fs::remove_all(temp, ec);
    if (ec) {
      errno = ec.value();
      return -1;
    }
  }
  errno = ELOOP;
  return -1;
}

bool FileSink::Open(std::uint64_t& resumeFrom, std::string& error) {
  Close();
  _spoiled = false;
  _diskFailed = false;
  _whole = false;
  _hasher = std::make_unique<HashPool::Stream>(HashPool::OfThisThread());
  // Plain write(2): curl's chunks are large, a stdio buffer would only add a copy.
  // Readable too: the hashing pool reads what was written back from the page cache.
  _out = OpenOwnTemp(_temp);
  if (_out < 0) {
    error = "cannot write " + _temp.string() + ": " + std::strerror(errno);
    return false;
  }
  _opened = IdentityOf(_out);
  struct stat st;
  std::uint64_t partial = ::fstat(_out, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (partial > _file.size) partial = 0;
  if (partial > 0 && !_hasher->AddFile(_temp, partial)) {
    partial = 0;
    _hasher = std::make_unique<HashPool::Stream>(HashPool::OfThisThread());
  }
  _written = partial;
  resumeFrom = partial;
  if (partial > 0 && partial == _file.size) {
    // A complete earlier transfer that was never moved into place.
    _whole = true;
    ::close(_out);
    _out = -1;
    return true;
  }
  if (partial == 0 && ::ftruncate(_out, 0) != 0) {
    error = "cannot write " + _temp.string() + ": " + std::strerror(errno);
    Close();
    return false;
  }
  return true;
}

bool FileSink::BeginBody(std::uint64_t offset, std::string& error) {
  if (offset == _written) return true;
  if (offset != 0) {
    error = "the answer for " + _file.name + " starts at byte " + std::to_string(offset) + ", not " + std::to_string(_written);
    _spoiled = true;
    return false;
  }
  // The server sent the whole file instead of the rest: start over. O_APPEND writes go to the new
  // end after the truncation. No worker may be reading the old bytes meanwhile.
  _hasher.reset();
  if (::ftruncate(_out, 0) != 0) {
    error = "cannot write " + _file.name + " to the cache (disk full?)";
    _spoiled = _diskFailed = true;
    return false;
  }
  _hasher = std::make_unique<HashPool::Stream>(HashPool::OfThisThread());
  _written = 0;
  return true;
}

bool FileSink::Write(const char* data, std::size_t size, std::string& error) {
  const std::uint64_t written = _written.load(std::memory_order_relaxed);
  if (written + size > _file.size) {
    _spoiled = true;
    error = "the server sent more than the " + Bytes(_file.size) + " the manifest gives for " + _file.name;
    return false;
  }
  if (!WriteAll(_out, data, size)) {
    _spoiled = _diskFailed = true;
    error = "cannot write " + _file.name + " to the cache (disk full?)";
    return false;
  }
  _hasher->Add(_out, data, size);
  _written.store(written + size, std::memory_order_relaxed);
  return true;
}

bool FileSink::Complete(std::string& error) {
  const std::uint64_t written = _written.load(std::memory_order_relaxed);
  // Before the descriptor closes: the hash may still have to read the last bytes back.
  const std::string digest = written == _file.size && _hasher ? _hasher->FinishHex() : std::string();
  _hasher.reset();
  if (_out >= 0) {
    const bool closed = ::close(_out) == 0;
    _out = -1;
    if (!closed) {
      _spoiled = _diskFailed = true;
      error = "cannot write " + _file.name + " to the cache (disk full?)";
      return false;
    }
  }
  if (written != _file.size) {
    error = _file.name + " ended after " + Bytes(written) + " of " + Bytes(_file.size);
    return false;
  }
  if (digest.empty()) {
    _spoiled = true;
    error = "cannot read " + _file.name + " back from the cache to check it";
    return false;
  }
  if (digest != _file.sha256) {
    _spoiled = true;
    error = _file.name + " does not match the manifest's hash (got " + digest + ")";
    return false;
  }
  return MoveIntoPlace(_temp, _target, _file.name, _opened, error, _placedSize, _placedMtime);
}

bool FileSink::MoveIntoPlace(const fs::path& temp, const fs::path& target, const std::string& name, Identity written,
                             std::string& error, std::uint64_t& placedSize, std::int64_t& placedMtime) {
  // A rename moves whatever holds the name, a link too: checked before, and after for a swap between.
  auto holds = [&](const fs::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == written.device && st.st_ino == written.inode;
  };
  const std::string replaced = "cannot move " + name + " into the cache: its temporary file was replaced while it was written";
  if (!holds(temp)) {
    error = replaced;
    return false;
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec && SetAsideFolder(target, name)) fs::rename(temp, target, ec);
  if (ec) {
    error = "cannot move " + name + " into the cache: " + ec.message();
    return false;
  }
  if (!holds(target)) {
    fs::remove(target, ec);
    error = replaced;
    return false;
  }
  placedMtime = CacheStore::ModifiedTime(target, &placedSize);
  return true;
}

void FileSink::Abandon(bool keepPartial) {
  Close();
  if (keepPartial && !_spoiled) return;
  std::error_code ignored;
  fs::remove(_temp, ignored);
  _written = 0;
}

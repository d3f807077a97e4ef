#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

// Writes all of `bytes` to `fd`, past short writes and interruptions: 0, or the errno of the write
// that failed.
inline int WriteWhole(int fd, std::string_view bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno != EINTR) return errno;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  return 0;
}

// Creates a file to write `path` through before it is renamed over it: a name of this process's own
// beside it, new (never a file or a link that stood there already), so that two writers of one
// path never write into each other's temporary file. The descriptor, or -1 with errno set.
inline int CreateTempBeside(const std::string& path, std::string& temp, mode_t mode) {
  const std::size_t slash = path.rfind('/');
  const std::size_t leaf = slash == std::string::npos ? 0 : slash + 1;
  for (int attempt = 0;; ++attempt) {
    const std::string suffix = ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    // A name near the longest a folder takes (255 bytes) still gets one: its own part is cut to fit.
    temp = path.substr(0, leaf + std::min(path.size() - leaf, std::size_t{255} - suffix.size())) + suffix;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST || attempt == 100) return fd;
  }
}

// Replaces `file` with `bytes` through a new temporary file of this process's own beside it, renamed
// over the name: a reader (a server, the cache) sees the old bytes or the new, never half of them, and
// a link standing at either name is replaced, never written through. A temporary file that could not
// be written whole is removed, so that a full disk is not left fuller. Throws std::runtime_error
// naming the file and the cause.
inline void ReplaceWhole(const std::filesystem::path& file, std::string_view bytes) {
  std::string temp;
  const int fd = CreateTempBeside(file.string(), temp, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(errno));
  int error = WriteWhole(fd, bytes);
  if (::close(fd) != 0 && !error) error = errno;
  if (!error && ::rename(temp.c_str(), file.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(temp.c_str());
    throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(error));
  }
}

// Removes the temporary files that writers which died before their rename left in `folder` (a crash,
// a kill): names of the form above whose process is gone and that nobody has written to for a minute,
// so that neither a live writer of this machine nor one whose process this one cannot see loses its
// file. A caller that holds the folder's writers off (a lock they all take) removes every one but its
// own. Nothing else is touched, and a link counts by its own name, never followed. With `of`, only
// the temporary files of that one name (a folder that is not the host's own). Best effort.
inline int RemoveStaleTemps(const std::filesystem::path& folder, bool writersLockedOut = false, std::string_view of = {}) {
  // All digits, and a number `value` can hold.
  const auto wholeNumber = [](std::string_view text, auto& value) {
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size();
  };
  int removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // NAME.tmp-PID-N, as CreateTempBeside names them.
    const std::string name = it->path().filename().string();
    const std::size_t at = name.rfind(".tmp-");
    if (at == std::string::npos || at == 0) continue;
    // The name's own part as CreateTempBeside cut it to fit a long name.
    if (!of.empty() && std::string_view(name).substr(0, at) != of && !(name.size() == 255 && of.starts_with(std::string_view(name).substr(0, at))))
      continue;
    const std::string_view tail = std::string_view(name).substr(at + 5);
    const std::size_t dash = tail.find('-');
    pid_t pid = 0;
    unsigned attempt = 0;
    if (dash == std::string_view::npos || !wholeNumber(tail.substr(0, dash), pid) || !wholeNumber(tail.substr(dash + 1), attempt))
      continue;
    if (pid <= 0 || pid == ::getpid()) continue;
    if (!writersLockedOut && (::kill(pid, 0) == 0 || errno != ESRCH)) continue;  // alive, or not ours to judge
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) continue;
    if (!writersLockedOut && ::time(nullptr) - st.st_mtim.tv_sec < 60) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

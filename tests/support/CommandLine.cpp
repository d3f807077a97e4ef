#include "tests/support/CommandLine.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "tests/support/TestFiles.h"

namespace vorpel_test {

namespace fs = std::filesystem;

StartedCommand StartShell(const std::string& line, const fs::path& scratch) {
  StartedCommand started;
  started.out = scratch / "command.out";
  started.err = scratch / "command.err";
  std::fflush(nullptr);  // or the child would write the parent's pending output again
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    const int o = ::open(started.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(started.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(127);
    ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  started.pid = child;
  return started;
}

CommandOutcome Finish(const StartedCommand& started) {
  int status = 0;
  rusage usage{};
  while (::wait4(started.pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  CommandOutcome outcome;
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.out = ReadFile(started.out);
  outcome.err = ReadFile(started.err);
  outcome.maxRssKb = usage.ru_maxrss;
  return outcome;
}

CommandOutcome RunShell(const std::string& line, const fs::path& scratch) { return Finish(StartShell(line, scratch)); }

int GonePid() {
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) ::_exit(0);
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return child;
}

std::unique_ptr<SmallDisk> SmallDisk::Mount(std::size_t bytes, std::string* why) {
  std::string pattern = (fs::temp_directory_path() / "vorpel-small-disk-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern holds the real path from here on.
  if (!::mkdtemp(pattern.data())) {
    *why = "cannot make a mount point";
    return nullptr;
  }
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
  if (::mount("tmpfs", pattern.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    *why = std::string("mounting a tmpfs failed: ") + std::strerror(errno);
    ::rmdir(pattern.c_str());
    return nullptr;
  }
  return std::unique_ptr<SmallDisk>(new SmallDisk(pattern));
}

SmallDisk::~SmallDisk() {
  ::umount2(_path.c_str(), MNT_DETACH);
  ::rmdir(_path.c_str());
}

bool SmallDisk::MakeReadOnly() const {
  // A remount replaces the flags, so nosuid and nodev are given again to keep them.
  return ::mount(nullptr, _path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
}

void SmallDisk::Fill() const {
  const int fd = ::open((_path / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create the filler file");
  const std::string block(4096, 'f');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  // The last partial page, byte by byte.
  while (::write(fd, "f", 1) > 0) {
  }
  ::close(fd);
}

}  // namespace vorpel_test

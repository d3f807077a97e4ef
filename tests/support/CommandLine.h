#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace vorpel_test {

struct CommandOutcome {
  int status = -1;  // the exit status, or -1 when the command was killed by a signal
  std::string out;
  std::string err;
  long maxRssKb = 0;  // the peak resident memory of the command
};

// Runs one shell command line, as a user types it, so that a test can redirect it (`>/dev/full`,
// `<&-`) and set its environment (`env -u HOME ...`). Its standard output and error are collected
// through files in `scratch`, unless the line redirects them itself.
CommandOutcome RunShell(const std::string& line, const std::filesystem::path& scratch);

// The same in two steps, so that several commands run at once while all are started from one thread:
// a process that forks from several threads at once can hang for good under the emulator that runs
// the arm64 build's tests. Each command needs a `scratch` folder of its own.
struct StartedCommand {
  int pid = -1;
  std::filesystem::path out, err;
};
StartedCommand StartShell(const std::string& line, const std::filesystem::path& scratch);
CommandOutcome Finish(const StartedCommand& started);

// The pid of a process that has ended and been reaped: one that names no live process.
int GonePid();

// A tmpfs of a few pages mounted for the life of the object: a disk that fills up for real.
class SmallDisk {
 public:
  // Null, with the reason in `why`, where this machine does not let the tests mount one.
  static std::unique_ptr<SmallDisk> Mount(std::size_t bytes, std::string* why);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  const std::filesystem::path& Path() const { return _path; }
  // Writes a filler file until the disk has no room left.
  void Fill() const;
  // Remounts the disk read-only, which holds for root as well; false where that is refused.
  bool MakeReadOnly() const;

 private:
  explicit SmallDisk(std::filesystem::path path) : _path(std::move(path)) {}
  std::filesystem::path _path;
};

}  // namespace vorpel_test

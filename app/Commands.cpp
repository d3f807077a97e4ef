#include "app/Commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <iostream>
#include <vector>

#include "engine/WholeWrite.h"

namespace {
std::vector<CommandSetup>& Setups() {
  static std::vector<CommandSetup> setups;
  return setups;
}
int exitCode = 0;
}  // namespace

CommandRegistrar::CommandRegistrar(CommandSetup setup) { Setups().push_back(std::move(setup)); }

void RegisterCommands(CLI::App& root) {
  for (auto& setup : Setups()) setup(root);
}

void SetCommandExitCode(int code) { exitCode = code; }
int CommandExitCode() { return exitCode; }

int CheckedOutputStatus(int status) {
  // std::cout writes through stdio, so stdio's flush is the one that meets the disk.
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int why = errno;
  std::cout.flush();
  if (flushed && std::cout && !std::ferror(stdout)) return status;
  // A write that failed earlier has left its mark on the stream; only a failing flush still has errno.
  std::fprintf(stderr, "vorpel: the output could not be written%s%s\n", !flushed && why ? ": " : "",
               !flushed && why ? std::strerror(why) : "");
  return kOutputFailedStatus;
}

int WriteSyncClose(int fd, std::string_view bytes) {
  int error = WriteWhole(fd, bytes);
  if (!error && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && !error) error = errno;
  return error;
}

#include "app/Commands.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

#include "engine/WholeWrite.h"

namespace {
std::vector<CommandSetup>& Setups() {
  static std::vector<CommandSetup> setups;
  return setups;
}
int exitCode = 0;

constexpr int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP};
// What a handler may touch: the name, and whether it is whole.
char interruptedTemp[PATH_MAX];
volatile sig_atomic_t interruptedTempSet = 0;
struct sigaction previous[3];

void RemoveAndEnd(int signal) {
  if (interruptedTempSet) ::unlink(interruptedTemp);
  ::signal(signal, SIG_DFL);
  ::raise(signal);  // delivered, with its usual end, once this handler returns
}

sigset_t Interruptions() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kInterruptions) sigaddset(&set, signal);
  return set;
}
}  // namespace

CommandRegistrar::CommandRegistrar(CommandSetup setup) { Setups().push_back(std::move(setup)); }

void RegisterCommands(CLI::App& root) {
  for (auto& setup : Setups()) setup(root);
}

void SetCommandExitCode(int code) { exitCode = code; }
int CommandExitCode() { return exitCode; }

CLI::Validator NonEmptyPath(const char* what) {
  const std::string refusal = std::string("an empty path names no ") + what;
  return CLI::Validator([refusal](std::string& path) { return path.empty() ? refusal : std::string(); },
                        what == std::string("folder") ? "FOLDER" : "FILE");
}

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

RemovedIfInterrupted::RemovedIfInterrupted() {
  const sigset_t set = Interruptions();
  _held = ::pthread_sigmask(SIG_BLOCK, &set, &_mask) == 0;
  struct sigaction action {};
  action.sa_handler = RemoveAndEnd;
  action.sa_mask = set;
  // A signal the caller set to be ignored (nohup, a background job's Ctrl-C) stays ignored.
  for (std::size_t i = 0; i < std::size(kInterruptions); ++i)
    if (::sigaction(kInterruptions[i], nullptr, &previous[i]) == 0 && previous[i].sa_handler != SIG_IGN)
      ::sigaction(kInterruptions[i], &action, nullptr);
}

void RemovedIfInterrupted::Arm(const std::string& temp) {
  if (!temp.empty() && temp.size() < sizeof interruptedTemp) {
    std::memcpy(interruptedTemp, temp.c_str(), temp.size() + 1);
    interruptedTempSet = 1;
  }
  if (_held) ::pthread_sigmask(SIG_SETMASK, &_mask, nullptr);
  _held = false;
}

RemovedIfInterrupted::~RemovedIfInterrupted() {
  // Held back while the handlers are put back: one that comes now ends the process as it would have.
  const sigset_t set = Interruptions();
  sigset_t mask;
  const bool held = ::pthread_sigmask(SIG_BLOCK, &set, &mask) == 0;
  for (std::size_t i = 0; i < std::size(kInterruptions); ++i) ::sigaction(kInterruptions[i], &previous[i], nullptr);
  interruptedTempSet = 0;
  if (held) ::pthread_sigmask(SIG_SETMASK, _held ? &_mask : &mask, nullptr);
}

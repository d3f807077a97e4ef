#pragma once

#include <CLI/CLI.hpp>
#include <signal.h>

#include <functional>
#include <string_view>

// Each subcommand lives in its own source file and registers itself here at static
// initialisation, so adding a command never edits another command's file.
using CommandSetup = std::function<void(CLI::App& root)>;

struct CommandRegistrar {
  explicit CommandRegistrar(CommandSetup setup);
};

void RegisterCommands(CLI::App& root);

// A command's callback records its exit status here; main returns it.
void SetCommandExitCode(int code);
int CommandExitCode();

// Statuses every command shares, apart from each command's own: the command line was wrong (an unknown
// option, a value out of range), or what the command printed could not be written (a full disk, a
// closed output).
constexpr int kUsageStatus = 64;
constexpr int kOutputFailedStatus = 74;

// Refuses an empty value for a path option (an unset variable in a script) as a wrong command line;
// `what` is "folder" or "file".
CLI::Validator NonEmptyPath(const char* what);

// Flushes standard output and checks that everything written to it arrived; a command whose output
// was cut off must not end as if it had succeeded. Gives `status`, or kOutputFailedStatus with the
// reason on stderr.
int CheckedOutputStatus(int status);

// Writes all of `bytes` to a file just created, syncs and closes it: 0, or the errno of the first step
// that failed (a full disk may only show at the sync).
int WriteSyncClose(int fd, std::string_view bytes);

// While it lives, SIGINT, SIGTERM and SIGHUP remove the temporary file it is given, one this process
// is writing, before they end the process as they would have: an interrupted write leaves no
// half-written file beside the one it would have replaced. Made before the file is, it holds those
// signals back until Arm names the file, so that none falls between the two. One at a time.
class RemovedIfInterrupted {
 public:
  RemovedIfInterrupted();
  ~RemovedIfInterrupted();
  RemovedIfInterrupted(const RemovedIfInterrupted&) = delete;
  RemovedIfInterrupted& operator=(const RemovedIfInterrupted&) = delete;

  // The file just made (nothing, when it could not be), and the signals let through again.
  void Arm(const std::string& temp);

 private:
  sigset_t _mask{};
  bool _held = false;
};

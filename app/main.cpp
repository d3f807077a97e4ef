#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "app/Commands.h"
#include "host/content/HotUpdateManager.h"
#include "text/TextCodec.h"

namespace {

// A closed standard output or error would be the number the next opened file gets, and what the
// command prints would land in it (the data folder's lock, a save being written). Each closed one is
// held by a descriptor that refuses writes, so the output fails as it would have.
void HoldClosedOutputs() {
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/dev/null", O_RDONLY);
    if (held < 0 || held == fd) continue;  // the lowest free number: it is the one wanted
    ::dup2(held, fd);
    ::close(held);
  }
}

}  // namespace

int main(int argc, char** argv) {
  HoldClosedOutputs();
  // A reader that went away (`| head`) or the file-size limit makes the write fail, which each
  // command reports (status 74 for its output) and cleans up after, instead of ending the process
  // on the spot with no word and a half-written file.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  CLI::App app{"vorpel: the Vorpel host, its content tools and its save tools"};
  // A content server's folder for this build is SERVER/PC/<app version>: publishers need that number.
  app.set_version_flag("--version", std::string("vorpel host ") + VORPEL_HOST_VERSION + "\napp version " +
                                        HotUpdateManager::ApplicationVersion + " (content folder: SERVER/PC/" +
                                        HotUpdateManager::ApplicationVersion + "/)");
  app.require_subcommand(1);
  RegisterCommands(app);
  // A mistyped command is named, with the ones there are (the parser would only say one is needed).
  const auto commands = app.get_subcommands({});
  if (argc > 1 && argv[1][0] != '-' &&
      std::none_of(commands.begin(), commands.end(), [&](const CLI::App* command) { return command->check_name(argv[1]); })) {
    std::string known;
    for (const auto* command : commands) known += (known.empty() ? "" : ", ") + command->get_name();
    std::fprintf(stderr, "%s: unknown command \"%s\" (the commands: %s)\nRun with --help for more information.\n", argv[0],
                 TextCodec::Excerpt(argv[1]).c_str(), known.c_str());
    return kUsageStatus;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version end here too, with status 0; every other parse error is one usage status,
    // whatever kind of mistake the library saw.
    const int code = app.exit(e);
    return CheckedOutputStatus(code == 0 ? 0 : kUsageStatus);
  }
  return CheckedOutputStatus(CommandExitCode());
}

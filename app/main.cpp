#include <CLI/CLI.hpp>

#include "app/Commands.h"
#include "host/content/HotUpdateManager.h"

int main(int argc, char** argv) {
  CLI::App app{"vorpel: the Vorpel host, its content tools and its save tools"};
  // A content server's folder for this build is SERVER/PC/<app version>: publishers need that number.
  app.set_version_flag("--version", std::string("vorpel host ") + VORPEL_HOST_VERSION + "\napp version " +
                                        HotUpdateManager::ApplicationVersion + " (content folder: SERVER/PC/" +
                                        HotUpdateManager::ApplicationVersion + "/)");
  app.require_subcommand(1);
  RegisterCommands(app);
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

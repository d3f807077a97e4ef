#include <CLI/CLI.hpp>

#include "app/Commands.h"

int main(int argc, char** argv) {
  CLI::App app{"vorpel: the Vorpel host, its content tools and its save tools"};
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

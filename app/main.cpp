#include <CLI/CLI.hpp>

#include "app/Commands.h"

int main(int argc, char** argv) {
  CLI::App app{"vorpel: the Vorpel host, its content tools and its save tools"};
  app.require_subcommand(1);
  RegisterCommands(app);
  CLI11_PARSE(app, argc, argv);
  return CommandExitCode();
}

#include "app/Commands.h"

#include <vector>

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

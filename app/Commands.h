#pragma once

#include <CLI/CLI.hpp>

#include <functional>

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

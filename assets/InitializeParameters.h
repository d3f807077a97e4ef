#pragma once

#include <optional>

#include "assets/FileSystemParameters.h"

// The manager's play modes, numbered as the launch scene stores them.
enum class PlayMode : int { EditorSimulation = 0, Offline = 1, Host = 2, Web = 3, Custom = 4 };

// What initialising a package is given: the play mode and the file systems it uses.
struct InitializeParameters {
  PlayMode mode = PlayMode::Offline;
  std::optional<FileSystemParameters> builtIn;
  std::optional<FileSystemParameters> cache;
  std::optional<FileSystemParameters> editor;

  static InitializeParameters EditorSimulation(FileSystemParameters editor);
  static InitializeParameters Offline(FileSystemParameters builtIn);
  static InitializeParameters Host(FileSystemParameters builtIn, FileSystemParameters cache);
};

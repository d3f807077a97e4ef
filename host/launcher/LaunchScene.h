#pragma once

#include <filesystem>

#include "host/launcher/LaunchSettings.h"

class GameLauncher;
class Scene;

// The launch scene as the app builds it, and the platform pieces the app configures before it opens.
//
// The built-in folder shipped with the app holds the built-in resource package's files, the launch
// settings "LaunchSettings.json", and the built-in resources in "Resources/" ("Prefabs/UI/LoadingUI.json").
class LaunchScene {
 public:
  static constexpr const char* ResourcesFolder = "Resources";

  LaunchScene() = delete;

  // The host's own component types, by the names templates use (idempotent).
  static void RegisterHostComponents();

  // Points the asset-package manager and the built-in resources at the built-in and data folders.
  static void Configure(const std::filesystem::path& builtInFolder, const std::filesystem::path& dataFolder,
                        const LaunchSettings& settings);

  // Creates the launch scene's objects in the scene of the running player. Every component of the scene
  // is created (content update, bridge and local-notification manager first, so their instances are set)
  // before the launcher, whose creation starts the boot; the boot goes on from the player's next frame.
  static GameLauncher& Build(Scene& scene, const LaunchSettings& settings);
};
